#include "render/AiffChunks.h"
#include "render/WavChunks.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
    bool readExactly (juce::InputStream& in, void* dest, int size)
    {
        return in.read (dest, size) == size;
    }

    /** How many entries of a marker (MARK) or comment (COMT) chunk's body
        lie within it, and how many it claims. A marker: id, position, and
        a Pascal string padded to an even size with its count byte; a
        comment: time stamp, marker id, count, and text padded to even. */
    std::pair<int, int> entriesThere (const char* id, const juce::MemoryBlock& body)
    {
        const auto* p = static_cast<const juce::uint8*> (body.getData());
        const auto size = body.getSize();
        if (size < 2)
            return { 0, 1 };   // the framework's reader takes the count from the bytes after it

        const int claimed = (p[0] << 8) | p[1];
        const auto marks = std::memcmp (id, "MARK", 4) == 0;
        size_t at = 2;
        int there = 0;
        for (; there < claimed; ++there)
        {
            size_t entry = 0;
            if (marks && at + 7 <= size)
                entry = 6 + ((size_t) p[at + 6] + 2) / 2 * 2;
            else if (! marks && at + 8 <= size)
                entry = 8 + ((((size_t) p[at + 6] << 8) | p[at + 7]) + 1) / 2 * 2;
            if (entry == 0 || entry > size - at)
                break;
            at += entry;
        }
        return { there, claimed };
    }
}

bool AiffChunks::isAiff (juce::InputStream& in)
{
    char header[12] {};
    in.setPosition (0);
    return readExactly (in, header, 12) && std::memcmp (header, "FORM", 4) == 0
        && (std::memcmp (header + 8, "AIFF", 4) == 0 || std::memcmp (header + 8, "AIFC", 4) == 0);
}

namespace
{
    /** One walk over the chunks of an AIFF file, a chunk a step. */
    class Walk
    {
    public:
        Walk (juce::InputStream& stream, juce::int64 fileLength) : in (stream), length (fileLength) {}

        AiffChunks::ChunkList run()
        {
            char form[8] {};
            in.setPosition (0);
            readExactly (in, form, 8);
            formEnd = 8 + (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (form + 4);

            {
                juce::MemoryOutputStream out (list.bytes, false);
                for (juce::int64 at = 12; at + 8 <= length;)
                    if (! step (at, out))
                        break;
            }

            // Stopped at damage: the framework's reader goes on regardless.
            if (list.damageAt >= 0)
                for (const auto at : WavChunks::oversizedFrom (in, list.damageAt, length, true))
                    if (std::find (list.unsafe.begin(), list.unsafe.end(), at) == list.unsafe.end())
                        list.unsafe.push_back (at);

            return std::move (list);
        }

    private:
        void damage (const juce::String& why, juce::int64 at)
        {
            list.damage = why;
            list.damageAt = at;
        }

        /** Bytes that are not a chunk: the end of the chunks when they lie
            past the FORM or are all zero (padding), damage otherwise. */
        bool endsQuietly (juce::int64 at)
        {
            if (at >= formEnd)
                return true;
            in.setPosition (at);
            char byte = 0;
            for (auto n = juce::jmin (formEnd, length) - at; n > 0; --n)
                if (! readExactly (in, &byte, 1) || byte != 0)
                    return false;
            return true;
        }

        /** Reads the chunk at `at` and moves past it; false where the walk
            ends. */
        bool step (juce::int64& at, juce::MemoryOutputStream& out)
        {
            char header[8] {};
            in.setPosition (at);
            if (! readExactly (in, header, 8))
                return false;

            const auto size = (juce::uint32) juce::ByteOrder::bigEndianInt (header + 4);
            if (! WavChunks::isPrintableId (header))
            {
                if (! endsQuietly (at))
                    damage ("what follows byte " + juce::String (at) + " is not a chunk", at);
                return false;
            }

            if (std::memcmp (header, "SSND", 4) == 0 && list.audioAt < 0)
                findSound (size, at);

            // The framework's reader takes the text of a category chunk to be
            // four bytes shorter than the chunk: shorter than that, "to the end
            // of the file".
            if (std::memcmp (header, "cate", 4) == 0 && size < 4)
                list.unsafe.push_back (at);

            // Past the FORM's end, a chunk is still taken when the FORM size
            // was merely too small; anything that does not fit in the file there
            // is something else (a tag a tagger appended) and ends the walk.
            if (at >= formEnd && at + 8 + (juce::int64) size > length)
                return false;

            const auto isOwn = std::memcmp (header, "COMM", 4) == 0 || std::memcmp (header, "SSND", 4) == 0
                || std::memcmp (header, "FVER", 4) == 0;
            if (! isOwn && ! keep (header, size, at, out))
                return false;

            at += 8 + (juce::int64) size + (size & 1);
            return true;
        }

        /** The sound starts at the offset the chunk gives, past its own
            eight bytes of offset and block size; the framework's reader adds
            it as a signed number, so one outside the chunk starts the
            "audio" anywhere in the file, its header included. */
        void findSound (juce::uint32 size, juce::int64 at)
        {
            list.audioAt = at;
            char fields[4] {};
            const auto soundOffset = readExactly (in, fields, 4) ? (juce::uint32) juce::ByteOrder::bigEndianInt (fields) : 0u;
            if (size < 8 || soundOffset > size - 8)
                list.unreadable = "its sound chunk at byte " + juce::String (at) + " places the sound " + juce::String ((juce::int64) soundOffset)
                    + " bytes into a chunk of " + juce::String ((juce::int64) size) + " bytes";
        }

        /** Copies a chunk that is not the output's own; false where the walk
            ends at damage. */
        bool keep (const char* header, juce::uint32 size, juce::int64 at, juce::MemoryOutputStream& out)
        {
            const auto offset = juce::String (at);
            const auto padded = (juce::int64) size + (size & 1);
            if (at + 8 + (juce::int64) size > length)
            {
                damage ("chunk " + WavChunks::describeId (header) + " at byte " + offset + " runs past the end of the file", at);
                list.unsafe.push_back (at);
                return false;
            }

            if (size > AiffChunks::maxChunkBytes || (juce::uint64) out.getDataSize() + 8 + (juce::uint64) padded > AiffChunks::maxTotalBytes)
            {
                list.skipped.add ("chunk " + WavChunks::describeId (header) + " at byte " + offset + " (" + juce::String ((juce::int64) size)
                                  + " bytes)");
                return true;
            }

            juce::MemoryBlock body (size, true);
            if (size > 0 && ! readExactly (in, body.getData(), (int) size))
            {
                damage ("chunk " + WavChunks::describeId (header) + " at byte " + offset + " cannot be read", at);
                return false;
            }

            const auto listed = std::memcmp (header, "MARK", 4) == 0 || std::memcmp (header, "COMT", 4) == 0;
            const auto [there, claimed] = listed ? entriesThere (header, body) : std::pair<int, int> {};
            if (there < claimed)
            {
                const auto what = juce::String (header[0] == 'M' ? " markers" : " comments");
                list.overstated.add ("chunk " + WavChunks::describeId (header) + " at byte " + offset
                                     + (size < 2 ? " is too short to hold its number of" + what
                                                 : " claims " + juce::String (claimed) + what + " in " + juce::String ((juce::int64) size) + " bytes"));
                list.unsafe.push_back (at);
                return true;
            }

            if ((juce::uint32) claimed > WavChunks::maxFrameworkMarkers)
            {
                list.unsafe.push_back (at);
                list.heldBack.add ("its " + juce::String (claimed) + (header[0] == 'M' ? " markers" : " comments"));
            }

            out.write (header, 8);
            out << body;
            if ((size & 1) != 0)
                out.writeByte (0);
            ++list.count;
            return true;
        }

        juce::InputStream& in;
        const juce::int64 length;
        juce::int64 formEnd = 0;
        AiffChunks::ChunkList list;
    };
}

AiffChunks::ChunkList AiffChunks::read (juce::InputStream& in, juce::int64 length)
{
    if (! isAiff (in))
        return {};
    return Walk (in, length).run();
}

bool AiffChunks::append (juce::OutputStream& out, juce::int64 fileSize, const ChunkList& list)
{
    const auto end = fileSize + (fileSize & 1);
    const auto formSize = end + (juce::int64) list.bytes.getSize() - 8;
    if (list.count == 0 || formSize > (juce::int64) 0xffffffffu)
        return list.count == 0;

    if (end != fileSize)
    {
        out.setPosition (fileSize);
        out.writeByte (0);
    }

    out.setPosition (end);
    out.write (list.bytes.getData(), list.bytes.getSize());
    out.setPosition (4);
    out.writeIntBigEndian ((int) (juce::uint32) formSize);
    out.flush();
    return true;
}
