#include "render/RunSignals.h"
#include "render/RunReport.h"
#include "render/AtomicFile.h"
#include "render/SafeText.h"
#include "render/Terminal.h"
#include "render/TerminalSignals.h"

#include <cstdlib>

namespace
{
    // Called on a thread of its own (see TerminalSignals), where it may take
    // the lock that keeps partial files from being renamed meanwhile.
    void endRender (int signo)
    {
        const auto target = AtomicFile::removeAllPartialsForExit();
        auto message = RunSignals::interruptedBy (signo);
        if (! target.empty())
            message += "; '" + SafeText::printable (target).toStdString() + "' was left as it was";
        RunReport::error (message);
        RunReport::end (128 + signo);
        RunSignals::exitFor (signo);
    }

    // After a fault the process cannot be trusted to run a thread or take a
    // lock: the partial files are removed from the handler itself.
    extern "C" void endRenderOnFault (int signo)
    {
        AtomicFile::removeAllPartialsFromSignalHandler();

        char reason[] = "internal fault (signal 00)";
        reason[sizeof (reason) - 4] = char ('0' + signo / 10 % 10);
        reason[sizeof (reason) - 3] = char ('0' + signo % 10);

        static const char prefix[] = "tessaroeq-render: error: ";
        Terminal::writeToStderr (prefix, sizeof (prefix) - 1);
        Terminal::writeToStderr (reason, sizeof (reason) - 1);
        Terminal::writeToStderr ("\n", 1);
        RunReport::endFromSignalHandler (128 + signo, reason);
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
