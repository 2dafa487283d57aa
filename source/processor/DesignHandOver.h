#pragma once

#include "processor/ChainDesign.h"
#include "processor/ChainDesigner.h"
#include "processor/TripleBuffer.h"

#include <atomic>
#include <functional>

/** Carries parameter changes to complete designs, and the designs to their
    two readers: processBlock (the audio thread) and the response model.

    Any thread may report a change; none of them waits or allocates. One
    thread at a time designs: the one that took the designer role, and it
    designs one round per call, so that a thread reporting changes in a tight
    loop cannot keep the audio thread designing. A change reported while
    another thread holds the role is left for that thread: it designs the
    change if the change came before it took the changes in hand, and
    otherwise leaves it pending when it lets go. A pending change is designed
    by the next thread that reports a change or reads a design: both readers
    call designPendingChanges first (see designWhileHoldingTheRole for why no
    change can be stranded). Each finished design is published whole through
    a triple buffer per reader, so a reader only ever sees complete designs. */
class DesignHandOver
{
public:
    /** Reads the parameters' current values; called by whichever thread
        designs, so it must be real-time safe. */
    using InputSource = std::function<ChainDesigner::Inputs()>;

    explicit DesignHandOver (InputSource source);

    /** A new rate and output gain, from prepareToPlay or construction (not
        the audio thread). Takes effect with the next design. */
    void setRateContext (const ChainDesigner::RateContext& context);

    /** Reports that the parameters with these bits (1 << parameter index)
        changed, and designs them now (with any pending ones) unless another
        thread is designing, which then does it or leaves it pending.
        Real-time safe; designs at most once. */
    void requestRedesign (unsigned int changedParameters) noexcept;

    /** Designs the changes left pending, unless another thread is designing.
        A reader calls this before it takes a design, so that the design it
        takes holds every change reported before (once no thread is in the
        middle of designing). Real-time safe; designs at most once, and costs
        one atomic load when nothing is pending. */
    void designPendingChanges() noexcept;

    /** The audio thread's side: takes the newest design if there is a new
        one (returns true), after which audioDesign() is it. */
    bool takeAudioDesign() noexcept { return audioDesigns.update(); }
    const ChainDesign& audioDesign() const noexcept { return audioDesigns.read(); }

    /** The model's side, likewise. One reader at a time (the model's lock). */
    bool takeModelDesign() noexcept { return modelDesigns.update(); }
    const ChainDesign& modelDesign() const noexcept { return modelDesigns.read(); }

private:
    void designWhileHoldingTheRole() noexcept;

    InputSource inputs;

    // The role and the changes not yet designed share one word: changes
    // with the busy bit are left for the role's holder, changes without it
    // are pending for whoever takes the role next.
    static constexpr unsigned int designerBusyBit = 1u << 31;
    std::atomic<unsigned int> designerState { 0 };

    ChainDesign workingDesign;                               // owned by the role's holder
    TripleBuffer<ChainDesigner::RateContext> rateContexts;   // prepareToPlay -> designer
    TripleBuffer<ChainDesign> audioDesigns;                  // designer -> processBlock
    TripleBuffer<ChainDesign> modelDesigns;                  // designer -> response model
};
