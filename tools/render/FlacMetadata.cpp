#include "render/FlacMetadata.h"
#include "render/WavChunks.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace
{
    juce::uint32 bigEndian24 (const juce::uint8* p) noexcept
    {
        return ((juce::uint32) p[0] << 16) | ((juce::uint32) p[1] << 8) | (juce::uint32) p[2];
    }

    // Types worth carrying over: application data, Vorbis comments, cue
    // sheet, pictures, and types defined after this was written. Stream
    // information, padding and seek tables belong to the old frames.
    bool worthKeeping (juce::uint8 type) noexcept
    {
        return type == 2 || type == 4 || type == 5 || type == 6 || (type >= 7 && type < 127);
    }

    bool readExactly (juce::InputStream& in, void* dest, int size)
    {
        return in.read (dest, size) == size;
    }

    /** Where the parts of a Vorbis comment block's body are: the vendor's
        length, the vendor, the number of comments, then each comment as a
        length and "NAME=value"; all lengths 32-bit little-endian. */
    struct CommentList
    {
        juce::uint64 countAt = 0, count = 0;
        std::vector<std::pair<juce::uint64, juce::uint64>> comments;   // the offset and length of each comment's text
        juce::uint64 listEnd = 0;                                      // where the last whole comment ends
        bool cut = false;                                              // the list ends before its count does
    };

    /** The comments of a body as far as they go; empty when its vendor
        string or its count runs past its end. */
    std::optional<CommentList> commentList (const char* bytes, juce::uint64 size)
    {
        CommentList list;
        if (size < 4 || (list.countAt = 4 + (juce::uint64) juce::ByteOrder::littleEndianInt (bytes)) + 4 > size)
            return {};
        list.count = juce::ByteOrder::littleEndianInt (bytes + list.countAt);
        auto at = list.countAt + 4;
        for (juce::uint64 i = 0; i < list.count; ++i)
        {
            const auto length = at + 4 <= size ? (juce::uint64) juce::ByteOrder::littleEndianInt (bytes + at) : size;
            if (at + 4 + length > size)
            {
                list.cut = true;
                break;
            }
            list.comments.push_back ({ at + 4, length });
            at += 4 + length;
        }
        list.listEnd = at;
        return list;
    }

    /** Whether a comment starts with `prefix` (upper-case ASCII). Field
        names are ASCII, compared without regard to case; the bytes are
        looked at as they are, since decoding them as UTF-8 reads on past a
        multi-byte sequence cut off by the comment's end. */
    bool startsWith (const char* text, juce::uint64 length, const char* prefix)
    {
        const auto prefixLength = (juce::uint64) std::strlen (prefix);
        if (length < prefixLength)
            return false;
        for (juce::uint64 c = 0; c < prefixLength; ++c)
        {
            auto ch = text[c];
            if (ch >= 'a' && ch <= 'z')
                ch = (char) (ch - 'a' + 'A');
            if (ch != prefix[c])
                return false;
        }
        return true;
    }
}

FlacMetadata::KeptBlocks FlacMetadata::readKeptBlocks (juce::InputStream& in, juce::int64 length)
{
    KeptBlocks result;
    const auto saved = in.getPosition();
    in.setPosition (0);

    juce::uint8 start[10] {};
    juce::int64 offset = 0;

    // An ID3v2 tag some taggers put before the stream: its size is in
    // seven-bit bytes, plus ten for a footer.
    if (readExactly (in, start, 10) && std::memcmp (start, "ID3", 3) == 0)
    {
        const auto size = ((juce::int64) (start[6] & 0x7f) << 21) | ((juce::int64) (start[7] & 0x7f) << 14)
            | ((juce::int64) (start[8] & 0x7f) << 7) | (juce::int64) (start[9] & 0x7f);
        offset = 10 + size + ((start[5] & 0x10) != 0 ? 10 : 0);
    }

    in.setPosition (offset);
    char marker[4] {};
    if (! readExactly (in, marker, 4) || std::memcmp (marker, "fLaC", 4) != 0)
    {
        in.setPosition (saved);
        return result;
    }

    offset += 4;
    result.isFlac = true;
    juce::int64 total = 0;

    for (bool last = false; ! last;)
    {
        juce::uint8 header[4] {};
        if (! readExactly (in, header, 4))
        {
            result.damage = "its metadata ends early";
            break;
        }

        last = (header[0] & lastFlag) != 0;
        const auto type = (juce::uint8) (header[0] & 0x7f);
        const auto size = bigEndian24 (header + 1);
        offset += 4;

        if (offset + (juce::int64) size > length)
        {
            result.damage = "a metadata block runs past the end of the file";
            break;
        }

        if (worthKeeping (type))
        {
            total += 4 + (juce::int64) size;
            if (total > maxTotalBytes || (int) result.blocks.size() >= maxBlocks)
            {
                result.damage = "its metadata is larger than " + juce::String (maxTotalBytes >> 20) + " MiB or "
                    + juce::String (maxBlocks) + " blocks";
                break;
            }

            Block block;
            block.type = type;
            block.body.setSize (size);
            if (size > 0 && ! readExactly (in, block.body.getData(), (int) size))
            {
                result.damage = "a metadata block could not be read";
                break;
            }
            if (type == vorbisComment)
            {
                TrackGainPlace place;
                bool cut = false;
                block.body = withoutLoudnessTags (block.body, result.trackGainBlock < 0 ? &place : nullptr, &cut);
                result.commentBlocksCut += cut ? 1 : 0;
                if (block.body.isEmpty())
                    ++result.commentBlocksLeftOut;
                else if (place.entriesAt > 0)
                {
                    result.trackGainBlock = (int) result.blocks.size();
                    result.trackGain = place;
                }
            }
            if (type != vorbisComment || ! block.body.isEmpty())
                result.blocks.push_back (std::move (block));
        }

        offset += size;
        in.setPosition (offset);
    }

    in.setPosition (saved);
    return result;
}

juce::MemoryBlock FlacMetadata::withoutLoudnessTags (const juce::MemoryBlock& comments, TrackGainPlace* trackGain, bool* cut)
{
    // Copied as it is, a block whose lengths lie makes the result one that
    // decoders refuse, or that keeps the recording's loudness tags behind
    // the lie.
    const auto* bytes = static_cast<const char*> (comments.getData());
    const auto list = commentList (bytes, comments.getSize());
    if (! list)
        return {};

    std::vector<std::pair<juce::uint64, juce::uint64>> kept;
    bool hadTrackFigures = false, hadTrackGain = false;
    for (const auto& [offset, length] : list->comments)
    {
        const auto* text = bytes + offset;
        if (! startsWith (text, length, "REPLAYGAIN_") && ! startsWith (text, length, "R128_"))
            kept.push_back ({ offset, length });
        hadTrackGain = hadTrackGain || startsWith (text, length, "REPLAYGAIN_TRACK_GAIN=");
        hadTrackFigures = hadTrackFigures || hadTrackGain || startsWith (text, length, "REPLAYGAIN_TRACK_PEAK=");
    }

    if (cut != nullptr)
        *cut = list->cut;
    if (kept.size() == list->count)
        return comments;

    // What follows a whole list (a framing bit) stays as it was; what
    // follows a cut one is no comment and goes.
    const auto tailEnd = list->cut ? list->listEnd : (juce::uint64) comments.getSize();

    // A block's size is 24 bits: the room is kept only where the block
    // still fits (a comment block near 16 MiB, a cover in base64, would
    // otherwise be written with a size that wraps around).
    juce::uint64 keptBytes = list->countAt + 4 + (tailEnd - list->listEnd);   // the vendor, the count and what follows the list
    for (const auto& [offset, length] : kept)
        keptBytes += 4 + length;
    const bool keepRoom = trackGain != nullptr && hadTrackFigures && keptBytes + trackGainBytes <= maxBlockBytes;
    juce::MemoryOutputStream out;
    out.write (bytes, (size_t) list->countAt);
    out.writeInt ((int) kept.size() + (keepRoom ? 2 : 0));
    for (const auto& [offset, length] : kept)
    {
        out.writeInt ((int) length);
        out.write (bytes + offset, (size_t) length);
    }
    if (keepRoom)
    {
        *trackGain = { (size_t) list->countAt, (size_t) out.getPosition(), hadTrackGain };
        out << trackGainEntries (-18.0, 0.0);
    }
    out.write (bytes + list->listEnd, (size_t) (tailEnd - list->listEnd));
    return out.getMemoryBlock();
}

std::optional<juce::uint32> FlacMetadata::channelMask (const KeptBlocks& kept)
{
    // The name, "0x" (its x in either case, as the name's letters), then one
    // to eight hexadecimal digits.
    static constexpr char name[] = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0X";
    constexpr juce::uint64 nameLength = sizeof (name) - 1;

    for (const auto& block : kept.blocks)
    {
        const auto* bytes = static_cast<const char*> (block.body.getData());
        const auto list = block.type == vorbisComment ? commentList (bytes, block.body.getSize()) : std::nullopt;
        if (! list)
            continue;

        for (const auto& [offset, length] : list->comments)
        {
            const auto* text = bytes + offset;
            if (length <= nameLength || length > nameLength + 8 || ! startsWith (text, length, name))
                continue;

            juce::uint32 mask = 0;
            bool hexadecimal = true;
            for (auto c = nameLength; c < length && hexadecimal; ++c)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) text[c]);
                hexadecimal = digit >= 0;
                mask = (mask << 4) | (juce::uint32) std::max (0, digit);
            }
            if (hexadecimal)
                return mask;
        }
    }
    return {};
}

juce::uint32 FlacMetadata::channelOrder (int numChannels)
{
    static constexpr juce::uint32 masks[] { 0x4, 0x3, 0x7, 0x33, 0x37, 0x3f, 0x70f, 0x63f };
    return numChannels >= 1 && numChannels <= 8 ? masks[numChannels - 1] : 0;
}

juce::uint32 FlacMetadata::speakerMask (const KeptBlocks& kept, int numChannels)
{
    const auto comment = numChannels >= WavChunks::fewestChannelsForMask ? channelMask (kept) : std::nullopt;
    return comment.value_or (channelOrder (numChannels));
}

juce::String FlacMetadata::channelMaskComment (juce::uint32 mask)
{
    return juce::String::formatted ("WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x%04X", (unsigned int) mask);
}

juce::MemoryBlock FlacMetadata::withComment (const juce::MemoryBlock& body, const juce::String& comment)
{
    const auto* bytes = static_cast<const char*> (body.getData());
    const auto list = commentList (bytes, body.getSize());
    if (! list)
        return body;

    juce::MemoryOutputStream out;
    out.write (bytes, (size_t) list->countAt);
    out.writeInt ((int) list->count + 1);
    out.write (bytes + list->countAt + 4, body.getSize() - (size_t) list->countAt - 4);
    out.writeInt ((int) comment.getNumBytesAsUTF8());
    out.write (comment.toRawUTF8(), comment.getNumBytesAsUTF8());
    return out.getMemoryBlock();
}

juce::MemoryBlock FlacMetadata::trackGainEntries (std::optional<double> loudness, double peak)
{
    juce::MemoryOutputStream out;
    auto entry = [&out] (const juce::String& text) {
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };

    const auto peakText = [peak] (int decimals) { return "REPLAYGAIN_TRACK_PEAK=" + juce::String (juce::jlimit (0.0, 9.0, peak), decimals); };
    if (! loudness)
    {
        entry (peakText (6));
        return out.getMemoryBlock();
    }

    const auto gain = juce::jlimit (-99.99, 99.99, -18.0 - *loudness);
    const auto gainText = juce::String::formatted ("REPLAYGAIN_TRACK_GAIN=%+.2f dB", gain);
    entry (gainText);
    entry (peakText (gainText.length() == 31 ? 6 : 7));   // "+d.dd dB" is a character shorter than "-dd.dd dB"
    return out.getMemoryBlock();
}

juce::MemoryBlock FlacMetadata::withTrackGain (const juce::MemoryBlock& body, TrackGainPlace place, const juce::MemoryBlock& entries)
{
    if (place.entriesAt + trackGainBytes > body.getSize() || place.countAt + 4 > place.entriesAt || entries.getSize() > trackGainBytes)
        return body;

    const auto* bytes = static_cast<const char*> (body.getData());
    juce::MemoryOutputStream out;
    out.write (bytes, place.countAt);
    const auto count = juce::ByteOrder::littleEndianInt (bytes + place.countAt);
    out.writeInt ((int) (entries.getSize() == trackGainBytes ? count : count - 1));
    out.write (bytes + place.countAt + 4, place.entriesAt - place.countAt - 4);
    out << entries;
    out.write (bytes + place.entriesAt + trackGainBytes, body.getSize() - place.entriesAt - trackGainBytes);
    return out.getMemoryBlock();
}
