/*
 * Starts the opener program once per address and reports failures in two stages. A failed start is
 * reported at once and makes open_url() return false; a bad ending is heard later through the
 * finished signal, after open_url() has returned true. Each process object deletes itself through
 * the event loop, so that loop has to keep running.
 */
#include "opener/desktop_opener.hpp"

#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>
#include <memory>

namespace kestrava::opener {

namespace {

// An opener that ends with a failure later than this ran a browser that has since ended.
constexpr qint64 kOpenerAnswersWithinMs = 10'000;

}  // namespace

DesktopOpener::DesktopOpener(std::function<void(const std::string&)> failed, QString program)
    : failed_(std::move(failed)), program_(std::move(program)) {}

bool DesktopOpener::open_url(std::string_view url) {
    // An address that does not parse returns false without calling failed_.
    const QUrl address(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
    if (!address.isValid()) return false;
    // Unparented: a browser the opener runs in its place outlives a quitting application.
    auto* process = new QProcess;
    process->setProgram(program_);
    process->setArguments({address.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(process, &QProcess::finished, process,
                     [process, started, failed = failed_](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         // With the limit of 10 seconds, status 1 after 3 seconds is reported,
                         // after 12 seconds it is not.
                         if (started->elapsed() > kOpenerAnswersWithinMs || !failed) return;
                         if (status != QProcess::NormalExit)
                             failed("the opener stopped before it answered");
                         else if (code == 3)
                             failed("no program is set to open web pages");
                         else if (code != 0)
                             failed("the opener ended with status " + std::to_string(code));
                     });
    process->start();
    if (!process->waitForStarted(5000)) {
        const std::string why = process->errorString().toStdString();
        // Cuts the finished handler off first, so one address cannot be reported twice.
        process->disconnect();
        process->deleteLater();
        if (failed_) failed_(why);
        return false;
    }
    return true;
}

}  // namespace kestrava::opener
