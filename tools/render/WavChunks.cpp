#include "render/WavChunks.h"

#include <algorithm>

namespace WavChunks
{
    namespace
    {
        constexpr juce::uint64 riffLimit = 0x100000000ull;   // a RIFF file stays below 4 GiB
        constexpr juce::uint32 ds64BodyBytes = 28;           // 64-bit RIFF and data sizes, sample count, no table

        juce::uint32 le32 (const char* p) noexcept
        {
            return juce::ByteOrder::littleEndianInt (p);
        }

        juce::uint64 padded (juce::uint64 size) noexcept { return size + (size & 1); }

        juce::uint64 bodyBytes (const Chunk& chunk, size_t fmtBodyBytes) noexcept
        {
            return chunk.is ("fmt ") ? fmtBodyBytes : chunk.body.getSize();
        }

        /** Where the fmt and data chunks go: always present, fmt before data,
        as every reader that streams a file needs them. True when the
        input's fmt chunk came after its audio. */
        bool placeFormatAndData (std::vector<Chunk>& chunks)
        {
            auto find = [&] (const char* tag) {
                return std::find_if (chunks.begin(), chunks.end(), [tag] (const Chunk& c) { return c.is (tag); });
            };

            auto d = find ("data");
            if (d == chunks.end())
            {
                Chunk data;
                std::memcpy (data.id, "data", 4);
                d = chunks.insert (chunks.end(), std::move (data));
            }

            // The input's fmt stays where it was, unless that was after the audio.
            auto f = find ("fmt ");
            if (f != chunks.end() && f < d)
                return false;
            const auto afterAudio = f != chunks.end();
            if (afterAudio)
                chunks.erase (f);

            Chunk fmt;
            std::memcpy (fmt.id, "fmt ", 4);
            chunks.insert (find ("data"), std::move (fmt));
            return afterAudio;
        }

        size_t formatPosition (const std::vector<Chunk>& chunks, const char* tag) noexcept
        {
            for (size_t i = 0; i < chunks.size(); ++i)
                if (chunks[i].is (tag))
                    return i;
            return chunks.size();
        }

        /** The cue points of a cue chunk (no more than its bytes hold, whatever
            its count says) or the entries of a LIST adtl; 0 for other chunks. */
        juce::uint32 markerEntries (const Chunk& chunk)
        {
            const auto* body = static_cast<const char*> (chunk.body.getData());
            const auto size = chunk.body.getSize();
            juce::uint32 count = 0;
            if (chunk.is ("cue ") && size >= 4)
                count = (juce::uint32) juce::jmin ((juce::uint64) le32 (body), (juce::uint64) (size - 4) / 24);
            else if (chunk.is ("LIST") && size >= 4 && std::memcmp (body, "adtl", 4) == 0)
                for (size_t at = 4; at + 8 <= size; ++count)
                    at += 8 + (size_t) juce::jmin (padded ((juce::uint64) le32 (body + at + 4)), (juce::uint64) size);
            return count;
        }

        /** Chunks the framework's reader parses in ways a file can abuse, and
            whose parsed values no output needs (a WAV output copies them as
            they are): XML, parsed by a function that calls itself once for
            each level of nesting (a 90 KB iXML of nested elements overflows
            the stack); and label, note and text entries of an associated
            data list too short for their fixed fields, whose text length
            then comes out negative and is read as "to the end of the file",
            once for every such entry. */
        bool misleadsTheFrameworkReader (const Chunk& chunk)
        {
            if (chunk.is ("iXML") || chunk.is ("axml"))
                return true;

            const auto* body = static_cast<const char*> (chunk.body.getData());
            const auto size = chunk.body.getSize();
            if (! chunk.is ("LIST") || size < 4 || std::memcmp (body, "adtl", 4) != 0)
                return false;

            for (size_t at = 4; at + 8 <= size;)
            {
                const auto entry = (juce::uint64) le32 (body + at + 4);
                const auto fixed = std::memcmp (body + at, "ltxt", 4) == 0                               ? 20u
                    : std::memcmp (body + at, "labl", 4) == 0 || std::memcmp (body + at, "note", 4) == 0 ? 4u
                                                                                                         : 0u;
                if (entry < fixed)
                    return true;
                at += 8 + (size_t) juce::jmin (padded (entry), (juce::uint64) size);
            }
            return false;
        }

        void putTag (juce::MemoryOutputStream& out, const char* tag) { out.write (tag, 4); }
        void putSize (juce::MemoryOutputStream& out, juce::uint64 size) { out.writeInt ((int) (juce::uint32) size); }
    }

    bool isWave (juce::InputStream& in)
    {
        char head[12] {};
        if (! in.setPosition (0) || in.read (head, 12) != 12)
            return false;
        return (std::memcmp (head, "RIFF", 4) == 0 || std::memcmp (head, "RF64", 4) == 0)
            && std::memcmp (head + 8, "WAVE", 4) == 0;
    }

    namespace
    {
        // Offsets in the bext body: the version, then five 16-bit loudness
        // figures after the 64-byte UMID.
        constexpr size_t versionAt = 346, loudnessAt = 412, loudnessBytes = 10;

        juce::int16 figureAt (const char* body, int index)
        {
            return (juce::int16) juce::ByteOrder::littleEndianShort (body + loudnessAt + 2 * (size_t) index);
        }
    }

    std::optional<BextLoudness> takeLoudness (ChunkList& list, bool& cut)
    {
        std::optional<BextLoudness> found;
        cut = false;

        for (auto& chunk : list.chunks)
        {
            const auto size = chunk.body.getSize();
            if (! chunk.is ("bext") || size < versionAt + 2)
                continue;

            auto* body = static_cast<char*> (chunk.body.getData());
            if (juce::ByteOrder::littleEndianShort (body + versionAt) < 2)
                continue;

            if (size < loudnessAt + loudnessBytes)
            {
                body[versionAt] = 1;
                body[versionAt + 1] = 0;
                if (size > loudnessAt)
                    std::memset (body + loudnessAt, 0, size - loudnessAt);
                cut = true;
                continue;
            }

            // A figure is measured when any chunk carried it (each chunk gets
            // back only those it carried itself: see putLoudness).
            const BextLoudness carried { figureAt (body, 0), figureAt (body, 1), figureAt (body, 2), figureAt (body, 3), figureAt (body, 4) };
            if (! found)
                found = carried;
            else
                for (auto member : { &BextLoudness::integrated, &BextLoudness::range, &BextLoudness::truePeak, &BextLoudness::maxMomentary, &BextLoudness::maxShortTerm })
                    if ((*found).*member == BextLoudness::unknownFigure)
                        (*found).*member = carried.*member;
        }
        return found;
    }

    void putLoudness (ChunkList& list, const BextLoudness& figures)
    {
        const juce::int16 values[] { figures.integrated, figures.range, figures.truePeak, figures.maxMomentary, figures.maxShortTerm };
        for (auto& chunk : list.chunks)
        {
            auto* body = static_cast<char*> (chunk.body.getData());
            if (! chunk.is ("bext") || chunk.body.getSize() < loudnessAt + loudnessBytes || juce::ByteOrder::littleEndianShort (body + versionAt) < 2)
                continue;
            for (size_t i = 0; i < 5; ++i)
            {
                // A figure the chunk left unknown stays so, whatever another
                // chunk of the file carried.
                if (figureAt (body, (int) i) == BextLoudness::unknownFigure)
                    continue;
                body[loudnessAt + 2 * i] = (char) (values[i] & 0xff);
                body[loudnessAt + 2 * i + 1] = (char) (((juce::uint16) values[i]) >> 8);
            }
        }
    }

    namespace
    {
        /** One walk over the chunks of a WAVE file, a chunk a step. */
        class Walk
        {
        public:
            Walk (juce::InputStream& stream, juce::int64 fileLength) : in (stream), length (fileLength) {}

            ChunkList run()
            {
                char head[12] {};
                in.setPosition (0);
                in.read (head, 12);
                rf64 = std::memcmp (head, "RF64", 4) == 0;

                // Past the end the file declares, bytes that are not chunks are left
                // over from something else (a recorder's preallocation) and not damage.
                declaredEnd = (juce::int64) le32 (head + 4) + 8;

                for (juce::int64 position = 12; position + 8 <= length;)
                    if (! step (position))
                        break;

                // Stopped at damage: the framework's reader goes on regardless.
                if (list.damageAt >= 0)
                    for (const auto at : oversizedFrom (in, list.damageAt, length, false))
                        if (std::find (list.unsafe.begin(), list.unsafe.end(), at) == list.unsafe.end())
                            list.unsafe.push_back (at);

                // Cue points and their labels are matched to each other by the
                // framework in time that grows with the cube of their number.
                if (markers > maxFrameworkMarkers)
                {
                    list.unsafe.insert (list.unsafe.end(), markerChunks.begin(), markerChunks.end());
                    list.heldBack.add ("its " + juce::String ((juce::int64) markers) + " cue points and labels");
                }

                list.formatAfterAudio = placeFormatAndData (list.chunks);
                return std::move (list);
            }

        private:
            void damage (const juce::String& why, juce::int64 at)
            {
                list.damage = why;
                list.damageAt = at;
            }

            /** Reads the chunk at `position` and moves past it; false where
                the walk ends. */
            bool step (juce::int64& position)
            {
                char header[8] {};
                if (! in.setPosition (position) || in.read (header, 8) != 8)
                    return false;

                Chunk chunk;
                std::memcpy (chunk.id, header, 4);
                juce::uint64 size = le32 (header + 4);
                const auto chunkAt = position;

                if (! sizeIsSound (chunk, size, position))
                    return false;

                position += 8 + (juce::int64) padded (size);

                if (chunk.is ("ds64"))
                {
                    readRf64Sizes (size);
                    return true;
                }

                // The room kept for an RF64 header, the sample count of the input's
                // format: bookkeeping the output does for itself.
                if ((chunkAt == 12 && chunk.is ("JUNK")) || chunk.is ("fact"))
                    return true;

                if (chunk.is ("fmt ") || chunk.is ("data"))
                {
                    placeMarker (chunk, size);
                    return true;
                }

                return keep (chunk, size, chunkAt);
            }

            /** Whether the chunk at `position` can be walked over; where it
                cannot, the walk ends (with the damage noted, or without where
                the audio is cut short). The size of an RF64 data chunk is
                the one ds64 gives. */
            bool sizeIsSound (Chunk& chunk, juce::uint64& size, juce::int64 position)
            {
                const auto offset = juce::String (position);
                // What the file holds after this chunk's header. Sizes are
                // compared with it, never added to the position first: a 64-bit
                // size from ds64 would wrap the sum round to a place before this
                // chunk, and the walk would go over the same chunks for ever.
                const auto room = (juce::uint64) (length - position - 8);

                if (! isPrintableId (chunk.id))
                {
                    if (position < declaredEnd)
                        damage ("what follows byte " + offset + " is not a chunk", position);
                    return false;
                }

                if (chunk.is ("data"))
                {
                    // The framework's reader takes an RF64 file's audio size from
                    // ds64 whenever ds64 gives one; the walk must step over the
                    // same bytes, or the two would read different chunks after it.
                    if (rf64 && (size == 0xffffffffu || rf64DataBytes > 0))
                        size = rf64DataBytes;
                    if (list.audioAt < 0)
                    {
                        list.audioAt = position;
                        list.audioBytes = (juce::int64) juce::jmin (size, room);
                    }

                    // Audio cut short: nothing of the file follows it.
                    if (size > room)
                    {
                        if (! seenData)
                            list.chunks.push_back (std::move (chunk));
                        return false;
                    }
                    return true;
                }

                // A format chunk is read whole: one of that size is damage.
                if (size > maxChunkBytes && (chunk.is ("fmt ") || ! (size <= room && landsOnAChunk (position, size))))
                {
                    damage ("chunk " + describeId (chunk.id) + " at byte " + offset + " declares " + juce::String ((juce::int64) size)
                                + " bytes, more than any metadata",
                            position);
                    return false;
                }

                if (size > room)
                {
                    damage ("chunk " + describeId (chunk.id) + " at byte " + offset + " runs past the end of the file", position);
                    list.unsafe.push_back (position);
                    return false;
                }
                return true;
            }

            /** Whether a chunk larger than a size field usually holds (a
                peak envelope of a night's recording, a picture) is one: it
                ends where the file, or the file as its header declares it,
                ends, or where another chunk begins (chunks appended past a
                RIFF size that was not brought up to date are walked too). A
                damaged size field almost never lands there. The caller has
                made sure that the chunk ends inside the file. */
            bool landsOnAChunk (juce::int64 position, juce::uint64 size)
            {
                const auto after = position + 8 + (juce::int64) size;
                // At an end, with or without the pad byte.
                if (after + 1 >= length || after == declaredEnd || after + 1 == declaredEnd)
                    return true;
                char id[4] {};
                const auto next = after + (juce::int64) (size & 1);
                const auto body = in.getPosition();
                const auto found = next + 8 <= length && in.setPosition (next) && in.read (id, 4) == 4 && isPrintableId (id);
                in.setPosition (body);
                return found;
            }

            void readRf64Sizes (juce::uint64 size)
            {
                // Only the RF64 sizes matter here; the output gets its own.
                char sizes[16] {};
                if (size >= 16 && in.read (sizes, 16) == 16)
                {
                    rf64DataBytes = (juce::uint64) juce::ByteOrder::littleEndianInt64 (sizes + 8);
                    const auto riffBytes = (juce::uint64) juce::ByteOrder::littleEndianInt64 (sizes);
                    declaredEnd = (juce::int64) juce::jmin (riffBytes, (juce::uint64) length) + 8;
                }
            }

            /** The first fmt and data chunks mark where the output's own go. */
            void placeMarker (Chunk& chunk, juce::uint64 size)
            {
                auto& seen = chunk.is ("fmt ") ? seenFmt : seenData;
                if (! seen && chunk.is ("fmt "))
                {
                    chunk.body.setSize ((size_t) size);
                    if (in.read (chunk.body.getData(), (int) size) != (int) size)
                        chunk.body.reset();
                }
                if (! seen)
                    list.chunks.push_back (std::move (chunk));
                seen = true;
            }

            bool keep (Chunk& chunk, juce::uint64 size, juce::int64 chunkAt)
            {
                const auto offset = juce::String (chunkAt);
                // Large chunks are not the framework reader's to allocate.
                if (size > maxChunkBytes)
                    list.unsafe.push_back (chunkAt);

                // The walk goes on past chunks too many or too large to
                // carry: the chunks after them (an MD5 among them) are as
                // sound as before. What is left out is counted, not listed,
                // and still looked at for what the framework's reader must
                // not be shown.
                // The first MD5 chunk is carried whatever else is not: it is
                // made anew for the result's audio, and is its fixity.
                const auto fixity = chunk.is ("MD5 ") && size == 16 && ! md5Carried;
                const auto leftOut = (kept + size > maxTotalBytes || list.chunks.size() >= maxChunks) && ! fixity;
                if (leftOut)
                {
                    if (list.chunksLeftOut++ == 0)
                        list.firstLeftOut = "chunk " + describeId (chunk.id) + " at byte " + offset + " (" + juce::String ((juce::int64) size) + " bytes)";
                    list.bytesLeftOut += size;
                    if (size > maxChunkBytes)
                        return true;
                }

                chunk.body.setSize ((size_t) size);
                if (size > 0 && in.read (chunk.body.getData(), (int) size) != (int) size)
                {
                    damage ("chunk " + describeId (chunk.id) + " at byte " + offset + " cannot be read", chunkAt);
                    return false;
                }
                if (misleadsTheFrameworkReader (chunk))
                    list.unsafe.push_back (chunkAt);
                else if (const auto entries = markerEntries (chunk); entries > 0)
                {
                    markerChunks.push_back (chunkAt);
                    markers += entries;
                }
                if (leftOut)
                    return true;

                kept += size;
                md5Carried = md5Carried || chunk.is ("MD5 ");
                list.chunks.push_back (std::move (chunk));
                return true;
            }

            juce::InputStream& in;
            const juce::int64 length;
            ChunkList list;
            std::vector<juce::int64> markerChunks;   // where the cue and adtl chunks start
            juce::uint64 markers = 0;                // their entries
            bool rf64 = false, seenFmt = false, seenData = false, md5Carried = false;
            juce::int64 declaredEnd = 0;
            juce::uint64 rf64DataBytes = 0, kept = 0;
        };
    }

    ChunkList read (juce::InputStream& in, juce::int64 length)
    {
        if (! isWave (in))
            return {};
        return Walk (in, length).run();
    }

    std::vector<juce::int64> oversizedFrom (juce::InputStream& in, juce::int64 from, juce::int64 length, bool bigEndian)
    {
        std::vector<juce::int64> found;

        for (auto position = from; position >= 0 && position + 8 <= length;)
        {
            char header[8] {};
            if (! in.setPosition (position) || in.read (header, 8) != 8)
                break;

            const juce::uint64 size = bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : le32 (header + 4);
            const auto isAudio = std::memcmp (header, "data", 4) == 0 || std::memcmp (header, "SSND", 4) == 0;

            if (size > (juce::uint64) (length - position - 8))
            {
                if (! isAudio)
                    found.push_back (position);
                break;
            }

            position += 8 + (juce::int64) padded (size);
        }

        return found;
    }

    juce::uint64 headerBytes (const ChunkList& list, size_t fmtBodyBytes)
    {
        const juce::uint64 reserved = ds64BodyBytes + (fmtBodyBytes == 16 ? 24 : 0);
        juce::uint64 size = 12 + 8 + reserved;

        for (const auto& chunk : list.chunks)
        {
            size += 8;
            if (chunk.is ("data"))
                break;
            size += padded (bodyBytes (chunk, fmtBodyBytes));
        }
        return size;
    }

    juce::MemoryBlock header (const ChunkList& list, const juce::MemoryBlock& fmtBody,
                              juce::uint64 dataBytes, juce::uint64 trailerBytes)
    {
        const auto reserved = ds64BodyBytes + (fmtBody.getSize() == 16 ? 24u : 0u);
        const auto headerSize = headerBytes (list, fmtBody.getSize());
        const auto fileSize = headerSize + dataBytes + trailerBytes;
        const auto rf64 = fileSize >= riffLimit;

        juce::MemoryOutputStream out ((size_t) headerSize);
        putTag (out, rf64 ? "RF64" : "RIFF");
        putSize (out, rf64 ? 0xffffffffu : fileSize - 8);
        putTag (out, "WAVE");

        if (rf64)
        {
            const auto blockAlign = fmtBody.getSize() >= 14 ? juce::ByteOrder::littleEndianShort (static_cast<const char*> (fmtBody.getData()) + 12) : 0;
            putTag (out, "ds64");
            putSize (out, ds64BodyBytes);
            out.writeInt64 ((juce::int64) (fileSize - 8));
            out.writeInt64 ((juce::int64) dataBytes);
            out.writeInt64 ((juce::int64) (blockAlign > 0 ? dataBytes / (juce::uint64) blockAlign : 0));
            out.writeInt (0);   // no table: only the data chunk is larger than 4 GiB

            if (reserved > ds64BodyBytes)
            {
                putTag (out, "JUNK");
                putSize (out, reserved - ds64BodyBytes - 8);
                out.writeRepeatedByte (0, reserved - ds64BodyBytes - 8);
            }
        }
        else
        {
            putTag (out, "JUNK");
            putSize (out, reserved);
            out.writeRepeatedByte (0, reserved);
        }

        for (const auto& chunk : list.chunks)
        {
            out.write (chunk.id, 4);

            if (chunk.is ("data"))
            {
                putSize (out, rf64 ? 0xffffffffu : dataBytes);
                break;
            }

            const auto& body = chunk.is ("fmt ") ? fmtBody : chunk.body;
            putSize (out, body.getSize());
            out << body;
            if ((body.getSize() & 1) != 0)
                out.writeByte (0);
        }

        jassert (out.getDataSize() == headerSize);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock trailer (const ChunkList& list, juce::uint64 dataBytes)
    {
        juce::MemoryOutputStream out;
        if ((dataBytes & 1) != 0)
            out.writeByte (0);

        for (auto i = formatPosition (list.chunks, "data") + 1; i < list.chunks.size(); ++i)
        {
            const auto& chunk = list.chunks[i];
            out.write (chunk.id, 4);
            putSize (out, chunk.body.getSize());
            out << chunk.body;
            if ((chunk.body.getSize() & 1) != 0)
                out.writeByte (0);
        }
        return out.getMemoryBlock();
    }
}

bool WavChunks::isPrintableId (const char* id) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e)
            return false;
    return true;
}

juce::String WavChunks::describeId (const char* id)
{
    return "'" + juce::String (id, 4) + "'";
}

std::optional<WavChunks::Speakers> WavChunks::speakers (const ChunkList& list, int numChannels)
{
    const auto fmt = std::find_if (list.chunks.begin(), list.chunks.end(), [] (const Chunk& c) { return c.is ("fmt "); });
    if (numChannels < fewestChannelsForMask || fmt == list.chunks.end() || fmt->body.getSize() < 16)
        return {};

    const auto* body = static_cast<const char*> (fmt->body.getData());
    const auto field = [body] (int at, int bytes) {
        juce::uint32 value = 0;
        for (int i = bytes; --i >= 0;)
            value = (value << 8) | (juce::uint8) body[at + i];
        return value;
    };
    if ((int) field (2, 2) != numChannels)
        return {};
    if (field (0, 2) == 1 || field (0, 2) == 3)
        return Speakers { false, 0 };
    if (field (0, 2) == 0xfffe && fmt->body.getSize() >= 24 && field (16, 2) >= 22)
        return Speakers { true, field (20, 4) };
    return {};
}
