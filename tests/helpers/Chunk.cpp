/*
 * Finds chunks by id, and prints a chunk as its id and body size rather than its raw bytes.
 */
#include "helpers/Chunk.h"

namespace test
{
    Chunk Chunk::find (const std::vector<Chunk>& chunks, const std::string& id)
    {
        for (const auto& c : chunks)
            if (c.id == id)
                return c;
        return {};
    }

    std::ostream& operator<< (std::ostream& os, const Chunk& c)
    {
        return os << c.id << " (" << c.body.size() << " bytes)";
    }
}
