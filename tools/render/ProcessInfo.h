#pragma once

/** What the renderer asks about processes: its own number (which names its
    partial files), whether the process that left a partial file has ended,
    and how many cores it may use. */
namespace ProcessInfo
{
    int currentId();

    /** True only when no process with this number exists. A live one, or
        one this process may not ask about, counts as running: its partial
        file may still be written. */
    bool hasEnded (int id);

    /** The cores this process may run on (at least 1). */
    int coresAvailable();
}
