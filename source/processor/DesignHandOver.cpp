#include "processor/DesignHandOver.h"

#include <utility>

DesignHandOver::DesignHandOver (InputSource source)
    : inputs (std::move (source))
{
}

void DesignHandOver::setRateContext (const ChainDesigner::RateContext& context)
{
    rateContexts.writeSlot() = context;
    rateContexts.publish();
}

void DesignHandOver::requestRedesign (unsigned int changedParameters) noexcept
{
    // Taking the designer role and leaving a change for its holder are one
    // operation on one word: the change is either designed by this thread or
    // seen by the thread that holds the role.
    const auto before = designerState.fetch_or (changedParameters | designerBusyBit, std::memory_order_acq_rel);

    if ((before & designerBusyBit) == 0)
        designWhileHoldingTheRole();
}

void DesignHandOver::designPendingChanges() noexcept
{
    // Nothing pending, or a holder at work that will design it or leave it
    // pending for the next call.
    const auto state = designerState.load (std::memory_order_acquire);

    if (state == 0 || (state & designerBusyBit) != 0)
        return;

    if ((designerState.fetch_or (designerBusyBit, std::memory_order_acq_rel) & designerBusyBit) == 0)
        designWhileHoldingTheRole();
}

void DesignHandOver::designWhileHoldingTheRole() noexcept
{
    // Why no change is ever stranded: every operation on designerState, here
    // and in the two callers, is a read-modify-write (or a load that only
    // decides whether to try one), so all of them fall into that word's
    // single modification order. A change's bit, once ORed in, stays in the
    // word until an exchange below takes it, and only a holder of the role
    // exchanges; the holder then designs it, from values read after the
    // exchange, which are at least those stored before the report.
    //  - A change reported while the busy bit is set lies before or after
    //    the holder's exchange. Before: the exchange takes it. After: the
    //    holder's fetch_and clears the busy bit and leaves the bit pending.
    //  - A change reported with the busy bit clear (pending changes or not)
    //    makes its own thread the holder, whose exchange takes everything
    //    pending with it.
    //  - A reader's designPendingChanges that finds pending bits and a free
    //    role takes the role and designs them. So once every reporter has
    //    returned and no holder is left in its round, the next reader
    //    designs whatever is pending before it takes a design: what it takes
    //    is the design of the last values set.
    // Two flags in two words (release the role, then look for changes)
    // would not do: each thread's store can sit unseen in its store buffer
    // while it reads the other's word, and both miss the change.
    // The holder designs one round only. Going round again while changes
    // keep arriving would let a thread reporting in a tight loop keep the
    // audio thread designing for as long as it likes; the pending bits and
    // the readers' call make the second round unnecessary.
    // Acquire/release on the word also carries the parameter values written
    // before a report, and the working design, from one holder to the next.
    const auto changed = designerState.exchange (designerBusyBit, std::memory_order_acq_rel) & ~designerBusyBit;

    if (changed != 0)
    {
        rateContexts.update();
        workingDesign = ChainDesigner::redesign (workingDesign, changed, inputs(), rateContexts.read());

        audioDesigns.writeSlot() = workingDesign;
        audioDesigns.publish();
        modelDesigns.writeSlot() = workingDesign;
        modelDesigns.publish();
    }

    designerState.fetch_and (~designerBusyBit, std::memory_order_acq_rel);
}
