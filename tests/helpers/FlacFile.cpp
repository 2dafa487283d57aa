/*
 * Builds and takes apart FLAC metadata byte by byte. streamInfoOnly writes the packed stream
 * information fields, and setTotalSamples patches its sample count. withBlocks uses parse to keep
 * an encoded file's stream information and audio frames, and puts bodies from vorbisComments or
 * picture in place of its other blocks. comments reads a Vorbis comment body back.
 */
#include "helpers/FlacFile.h"
#include "helpers/Bytes.h"

namespace test
{
    namespace
    {
        // Where the stream information's sample rate, channels, sample
        // size and sample count are packed: after "fLaC", the block header,
        // the block sizes and the frame sizes.
        constexpr size_t packedFieldsAt = 18;
        constexpr juce::uint64 sampleCountMask = 0xfffffffffull;   // 36 bits
    }

    std::string FlacFile::streamInfoOnly (int channels, juce::uint64 totalSamples)
    {
        // The rate fills the top 20 bits, channels minus one the next 3, sample size minus one (15
        // for 16-bit) the next 5, and the sample count the low 36.
        const auto packed = ((juce::uint64) 48000 << 44) | ((juce::uint64) (channels - 1) << 41) | ((juce::uint64) 15 << 36) | totalSamples;
        // 0x80 marks a last block of type 0, and 0x22 is its 34-byte body: two block sizes (4),
        // frame sizes (6), packed fields (8) and MD5 (16).
        return "fLaC" + Bytes::of ({ 0x80, 0, 0, 0x22 }) + Bytes::be (4096, 2) + Bytes::be (4096, 2) + std::string (6, '\0')
            + Bytes::be (packed, 8) + std::string (16, '\0');
    }

    void FlacFile::setTotalSamples (std::string& file, juce::uint64 totalSamples)
    {
        const auto packed = Bytes::getBe (file, packedFieldsAt, 8);
        // Only the low 36 bits change; the rate, channels and sample size above them are kept.
        Bytes::setBe (file, packedFieldsAt, (packed & ~sampleCountMask) | (totalSamples & sampleCountMask), 8);
    }

    std::string FlacFile::withBlocks (const std::string& encoded, const std::vector<Block>& blocks, const std::string& prefix)
    {
        const auto layout = parse (encoded);
        std::string file = prefix + "fLaC";
        // Of the encoder's metadata, only the first block, the stream information, is kept.
        std::vector<Block> all { layout.blocks.front() };
        all.insert (all.end(), blocks.begin(), blocks.end());
        for (size_t i = 0; i < all.size(); ++i)
        {
            // Only the final block gets the 0x80 last flag, so a reader expects the frames right
            // after it.
            file += (char) (all[i].type | (i + 1 == all.size() ? 0x80 : 0));
            file += Bytes::be (all[i].body.size(), 3) + all[i].body;
        }
        return file + encoded.substr (layout.framesAt);
    }

    std::string FlacFile::vorbisComments (const std::string& vendor, const std::vector<std::string>& comments)
    {
        // The Vorbis comment lengths and count are little-endian, unlike the FLAC block header.
        auto body = Bytes::le (vendor.size(), 4) + vendor + Bytes::le (comments.size(), 4);
        for (const auto& c : comments)
            body += Bytes::le (c.size(), 4) + c;
        return body;
    }

    std::vector<std::string> FlacFile::comments (const std::string& body)
    {
        std::vector<std::string> list;
        if (body.size() < 8)
            return {};
        size_t at = 4 + Bytes::getLe (body, 0, 4);
        if (at + 4 > body.size())
            return {};
        const auto count = Bytes::getLe (body, at, 4);
        at += 4;
        for (juce::uint64 i = 0; i < count; ++i)
        {
            if (at + 4 > body.size())
                return {};
            const auto length = Bytes::getLe (body, at, 4);
            // A single length running past the body makes the whole block count as unparsed.
            if (at + 4 + length > body.size())
                return {};
            list.push_back (body.substr (at + 4, length));
            at += 4 + length;
        }
        return list;
    }

    std::string FlacFile::picture (const std::string& mime, const std::string& description, const std::string& data)
    {
        auto body = Bytes::be (3, 4);   // front cover
        body += Bytes::be (mime.size(), 4) + mime;
        body += Bytes::be (description.size(), 4) + description;
        for (auto v : { 16, 16, 24, 0 })   // width, height, depth, colours
            body += Bytes::be ((juce::uint64) v, 4);
        return body + Bytes::be (data.size(), 4) + data;
    }

    FlacFile::Layout FlacFile::parse (const std::string& file)
    {
        Layout layout;
        if (file.compare (0, 4, "fLaC") != 0)
            return layout;

        for (size_t at = 4; at + 4 <= file.size();)
        {
            const auto type = (juce::uint8) file[at] & 0x7f;
            const auto last = ((juce::uint8) file[at] & 0x80) != 0;
            const auto size = (size_t) Bytes::getBe (file, at + 1, 3);
            // substr clamps a size that runs past the end, so a truncated block yields a shorter
            // body.
            layout.blocks.push_back ({ type, file.substr (at + 4, size) });
            layout.lastFlags.push_back (last);
            at += 4 + size;
            // framesAt stays 0 when the bytes run out before any block is marked last.
            if (last)
            {
                layout.framesAt = at;
                break;
            }
        }
        return layout;
    }

    std::ostream& operator<< (std::ostream& os, const FlacFile::Block& b)
    {
        return os << "type " << b.type << " (" << b.body.size() << " bytes)";
    }
}
