#include "render/RunSignals.h"
#include "render/SafeFiles.h"
#include "render/Terminal.h"
#include "render/TerminalSignals.h"

#include <cstdlib>

namespace
{
    // Called on a thread of its own (see TerminalSignals), where it may take
    // the lock that keeps partial files from being renamed meanwhile.
    void endRender (int signo)
    {
        const auto target = SafeFiles::removeAllPartialsForExit();
        auto line = "tessaroeq-render: error: " + RunSignals::interruptedBy (signo);
        if (! target.empty())
            line += "; '" + SafeFiles::printable (target).toStdString() + "' was left as it was";
        line += "\n";
        Terminal::writeToStderr (line.data(), line.size());
        RunSignals::exitFor (signo);
    }

    // After a fault the process cannot be trusted to run a thread or take a
    // lock: the partial files are removed from the handler itself.
    extern "C" void endRenderOnFault (int signo)
    {
        SafeFiles::removeAllPartialsFromSignalHandler();
        static const char message[] = "tessaroeq-render: error: internal fault (signal ";
        Terminal::writeToStderr (message, sizeof (message) - 1);
        char digits[4] { char ('0' + signo / 10 % 10), char ('0' + signo % 10), ')', '\n' };
        Terminal::writeToStderr (digits, sizeof (digits));
        RunSignals::exitFor (signo);
    }
}

namespace RunSignals
{
    void endRenderOnSignal()
    {
        if (TerminalSignals::endProcessWith (endRender))
            TerminalSignals::catchFaults (endRenderOnFault);
    }

    void recordForBatch() { TerminalSignals::recordForLater(); }

    int pending() { return TerminalSignals::pending(); }

    std::intptr_t wakeUpHandle() { return TerminalSignals::wakeUpHandle(); }

    std::string interruptedBy (int signo) { return "interrupted by " + TerminalSignals::name (signo); }

    void exitFor (int signo) noexcept { std::_Exit (128 + signo); }
}
