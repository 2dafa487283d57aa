#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace test
{
    /** A RIFF or IFF chunk as it is stored: its four-character id and its
        body, without the pad byte of an odd one. */
    struct Chunk
    {
        std::string id;
        std::string body;

        bool operator== (const Chunk& other) const { return id == other.id && body == other.body; }

        /** The first chunk with this id in the list, or an empty one. */
        static Chunk find (const std::vector<Chunk>& chunks, const std::string& id);
    };

    std::ostream& operator<< (std::ostream& os, const Chunk& c);
}
