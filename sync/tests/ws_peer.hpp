// A websocket server on 127.0.0.1 for the signals tests: it upgrades each connection it accepts
// and hands the open socket to the test's script on its own thread, so that a test says which
// frames go out when. One connection at a time.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <string>
#include <thread>

namespace kestrava::sync::testing {

class WsPeer {
  public:
    using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    using Script = std::function<void(Socket&)>;

    explicit WsPeer(Script script) : script_(std::move(script)) {
        namespace asio = boost::asio;
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
        acceptor_.listen();
        thread_ = std::thread([this] { run(); });
    }
    ~WsPeer() {
        stop_ = true;
        // A blocked accept does not notice its acceptor closing: a connection of our own wakes it.
        boost::system::error_code ignored;
        {
            boost::asio::ip::tcp::socket poke(io_);
            poke.connect(acceptor_.local_endpoint(), ignored);
        }
        thread_.join();
        acceptor_.close(ignored);
    }
    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

    // The url a ticket answer would carry.
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/signals/";
    }

    // Helpers for scripts.
    static void send(Socket& ws, std::string_view text, bool binary = false) {
        ws.binary(binary);
        boost::beast::error_code ignored;
        ws.write(boost::asio::buffer(text), ignored);
    }
    static std::string next(Socket& ws) {
        boost::beast::flat_buffer buffer;
        boost::beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) return "<" + ec.message() + ">";
        return boost::beast::buffers_to_string(buffer.data());
    }

  private:
    void run() {
        while (!stop_) {
            boost::system::error_code ec;
            Socket ws(io_);
            acceptor_.accept(ws.next_layer(), ec);
            if (ec || stop_) return;
            ws.accept(ec);
            if (!ec) script_(ws);
        }
    }

    Script script_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kestrava::sync::testing
