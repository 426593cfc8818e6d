// Kestrava's test extension: on start it pairs with the application through the native host
// (P-256, HKDF and AES-GCM from WebCrypto), opens a session, asks for the logins of the loopback
// test page that is open, fills the page's form with the first one and submits it. Each step is
// reported to the test page's server at /log.

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const text = (s) => encoder.encode(s);
const base64 = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes)));
const unbase64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
const joined = (...parts) => {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
        out.set(p, at);
        at += p.length;
    }
    return out;
};
const random = (n) => crypto.getRandomValues(new Uint8Array(n));

async function hkdf(key, salt, info, bits) {
    const base = await crypto.subtle.importKey('raw', key, 'HKDF', false, ['deriveBits']);
    return new Uint8Array(
        await crypto.subtle.deriveBits({name: 'HKDF', hash: 'SHA-256', salt, info}, base, bits));
}

// The frames from the host, in order, one at a time.
class Frames {
    constructor(port) {
        this.queue = [];
        this.waiting = [];
        port.onMessage.addListener(
            (m) => (this.waiting.length ? this.waiting.shift()(m) : this.queue.push(m)));
        port.onDisconnect.addListener(() => this.waiting.splice(0).forEach((w) => w({type: 'disconnected'})));
    }
    next() {
        return new Promise(
            (resolve) => (this.queue.length ? resolve(this.queue.shift()) : this.waiting.push(resolve)));
    }
}

let logTo = null;
async function log(line) {
    if (logTo) await fetch(logTo, {method: 'POST', body: line}).catch(() => {});
}

async function pageTab() {
    for (let i = 0; i < 300; ++i) {
        const [tab] = await chrome.tabs.query({url: 'http://127.0.0.1/*'});
        if (tab && tab.status === 'complete') return tab;
        await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('no test page');
}

async function pair(port, frames) {
    const keys = await crypto.subtle.generateKey({name: 'ECDH', namedCurve: 'P-256'}, false, ['deriveBits']);
    const ownPublic = new Uint8Array(await crypto.subtle.exportKey('raw', keys.publicKey));
    const nonce = random(32);
    const commitment = await crypto.subtle.digest(
        'SHA-256', joined(text('kestrava/bridge/commitment/v1'), ownPublic, nonce));
    port.postMessage({type: 'pair_start', commitment: base64(commitment), client: 'Chromium test'});
    const reply = await frames.next();
    if (reply.type !== 'pair_reply') throw new Error('pair_start answered ' + JSON.stringify(reply));
    const appPublic = unbase64(reply.public_key);
    const appNonce = unbase64(reply.nonce);
    port.postMessage({type: 'pair_reveal', public_key: base64(ownPublic), nonce: base64(nonce)});
    const peer =
        await crypto.subtle.importKey('raw', appPublic, {name: 'ECDH', namedCurve: 'P-256'}, false, []);
    const shared =
        new Uint8Array(await crypto.subtle.deriveBits({name: 'ECDH', public: peer}, keys.privateKey, 256));
    const okm = await hkdf(
        shared, joined(nonce, appNonce), joined(text('kestrava/bridge/pairing/v1'), ownPublic, appPublic),
        288);
    const code = (new DataView(okm.buffer).getUint32(32) % 1000000).toString().padStart(6, '0');
    await log('code ' + code);
    const done = await frames.next();
    if (done.type !== 'pair_done') throw new Error('pairing answered ' + JSON.stringify(done));
    const key = okm.slice(0, 32);
    const proof = await hkdf(key, text(done.pairing), text('kestrava/bridge/paired/v1'), 256);
    if (base64(proof) !== done.proof) throw new Error('the pairing\'s proof does not verify');
    return {id: done.pairing, key};
}

function frameNonce(counter) {
    const nonce = new Uint8Array(12);
    new DataView(nonce.buffer).setBigUint64(4, BigInt(counter));
    return nonce;
}

async function session(port, frames, pairing) {
    const nonce = random(32);
    port.postMessage({type: 'hello', pairing: pairing.id, nonce: base64(nonce)});
    const reply = await frames.next();
    if (reply.type !== 'hello_reply') throw new Error('hello answered ' + JSON.stringify(reply));
    const okm = await hkdf(
        pairing.key, joined(nonce, unbase64(reply.nonce)), text('kestrava/bridge/session/v1'), 512);
    const sendKey = await crypto.subtle.importKey('raw', okm.slice(0, 32), 'AES-GCM', false, ['encrypt']);
    const receiveKey = await crypto.subtle.importKey('raw', okm.slice(32), 'AES-GCM', false, ['decrypt']);
    const label = text('kestrava/bridge/frame/v1');
    let sent = 0;
    let received = 0;
    return async (request) => {
        const data = await crypto.subtle.encrypt(
            {name: 'AES-GCM', iv: frameNonce(sent++), additionalData: label}, sendKey,
            text(JSON.stringify(request)));
        port.postMessage({type: 'sealed', data: base64(data)});
        for (;;) {
            const frame = await frames.next();
            if (frame.type !== 'sealed') throw new Error('in the session: ' + JSON.stringify(frame));
            const plain = await crypto.subtle.decrypt(
                {name: 'AES-GCM', iv: frameNonce(received++), additionalData: label}, receiveKey,
                unbase64(frame.data));
            const message = JSON.parse(decoder.decode(plain));
            if (message.type === 'reply' || message.type === 'failure') return message;
        }
    };
}

async function run() {
    const tab = await pageTab();
    logTo = new URL('/log', tab.url).href;
    await log('page ' + tab.url);
    const port = chrome.runtime.connectNative('com.tormavelink.kestrava');
    const frames = new Frames(port);
    const pairing = await pair(port, frames);
    await log('paired ' + pairing.id);
    const call = await session(port, frames, pairing);
    const suggested = await call({id: 1, method: 'suggest', url: tab.url});
    const login = suggested.result && suggested.result.logins[0];
    if (!login) throw new Error('no login for the page: ' + JSON.stringify(suggested));
    await log('suggested ' + login.title);
    const filled = await call({id: 2, method: 'fill', url: tab.url, item: login.id});
    if (!filled.result || filled.result.kind !== 'fill')
        throw new Error('fill answered ' + JSON.stringify(filled));
    const {username, password} = filled.result.data;
    await chrome.scripting.executeScript({
        target: {tabId: tab.id},
        func: (user, secret) => {
            document.querySelector('input[name=username]').value = user;
            document.querySelector('input[name=password]').value = secret;
            document.querySelector('form').submit();
        },
        args: [username, password],
    });
    await log('filled');
}

run().catch((e) => log('failed ' + e.message));
