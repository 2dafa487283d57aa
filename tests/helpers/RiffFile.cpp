/*
 * Assembles WAVE files from chunks and takes them apart again. fmt, extensibleFmt and samples make
 * chunk bodies, which build wraps in a RIFF or RF64 header. fixRiffSize repairs that header after
 * bytes are appended. parse walks the chunks back out and follows a ds64 chunk's data size.
 */
#include "helpers/RiffFile.h"
#include "helpers/Bytes.h"

#include <cmath>

namespace test
{
    std::string RiffFile::build (const std::vector<Chunk>& chunks, bool rf64)
    {
        std::string body = "WAVE";
        size_t dataSize = 0;
        if (rf64)
        {
            // The ds64 body is 28 bytes: RIFF size (8), data size (8), sample count (8) and table
            // length (4); only the first two are filled in.
            body += "ds64" + Bytes::le (28, 4);
            body += std::string (28, '\0');   // sizes filled in below
        }
        for (const auto& c : chunks)
        {
            body += c.id + Bytes::le (rf64 && c.id == "data" ? 0xffffffffu : (juce::uint32) c.body.size(), 4);
            body += c.body;
            // A pad byte follows an odd body but is not counted in its size, so a 3-byte body
            // takes 8 + 3 + 1 bytes.
            if (c.body.size() % 2 != 0)
                body += '\0';
            if (c.id == "data")
                dataSize = c.body.size();
        }
        auto file = (rf64 ? "RF64" : "RIFF") + Bytes::le (rf64 ? 0xffffffffu : (juce::uint32) body.size(), 4) + body;
        if (rf64)
            file.replace (20, 16, Bytes::le (file.size() - 8, 8) + Bytes::le (dataSize, 8));
        return file;
    }

    std::string RiffFile::fmt (int channels, int bits, bool floating, double rate)
    {
        const auto bytesPerFrame = channels * bits / 8;
        // Two channels of 16 bits at 48000 Hz give a block align of 4 and a byte rate of 192000.
        return Bytes::le (floating ? 3 : 1, 2) + Bytes::le ((juce::uint16) channels, 2) + Bytes::le ((juce::uint32) (int) rate, 4)
            + Bytes::le ((juce::uint32) ((juce::int64) rate * bytesPerFrame), 4) + Bytes::le ((juce::uint16) bytesPerFrame, 2)
            + Bytes::le ((juce::uint16) bits, 2);
    }

    std::string RiffFile::extensibleFmt (int channels, int bits, bool floating, juce::uint32 mask)
    {
        // cbSize, valid bits, the mask, then the sub-format GUID (PCM 1 or
        // IEEE float 3, followed by the tail every such GUID shares).
        const std::string guidTail ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
        // substr (2) drops fmt's format tag and keeps channels through bits; the rate is fmt's
        // default.
        return Bytes::le (0xfffe, 2) + fmt (channels, bits, floating).substr (2) + Bytes::le (22, 2) + Bytes::le ((juce::uint16) bits, 2)
            + Bytes::le (mask, 4) + Bytes::le (floating ? 3 : 1, 2) + guidTail;
    }

    std::string RiffFile::samples (const juce::AudioBuffer<float>& audio, int bits, bool floating)
    {
        // For 16 bits this is 32767. A value of 0.5 becomes llround (16383.5) = 16384, and -1.0
        // becomes -32767, stored as the two's complement bytes 0x01 0x80.
        const auto largest = (double) (((juce::int64) 1 << (bits - 1)) - 1);
        std::string s;
        s.reserve ((size_t) audio.getNumSamples() * (size_t) audio.getNumChannels() * (size_t) (bits / 8));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < audio.getNumChannels(); ++c)
            {
                const auto value = audio.getSample (c, i);
                if (floating)
                {
                    juce::uint32 bitsOfValue;
                    std::memcpy (&bitsOfValue, &value, 4);
                    s += Bytes::le (bitsOfValue, 4);
                }
                else
                    s += Bytes::le ((juce::uint64) std::llround ((double) value * largest), bits / 8);
            }
        return s;
    }

    void RiffFile::fixRiffSize (std::string& file)
    {
        Bytes::setLe (file, 4, file.size() - 8, 4);
    }

    RiffFile::Layout RiffFile::parse (const std::string& file)
    {
        Layout p;
        if (file.size() < 12)
            return p;
        p.tag = file.substr (0, 4);
        p.riffSize = (juce::uint32) Bytes::getLe (file, 4, 4);
        juce::uint64 rf64Data = 0;
        size_t pos = 12;
        while (pos + 8 <= file.size())
        {
            Chunk c { file.substr (pos, 4), {} };
            auto size = Bytes::getLe (file, pos + 4, 4);
            // RF64's placeholder size is replaced by the ds64 data size read earlier, so ds64 must
            // come before data.
            if (c.id == "data" && size == 0xffffffffu)
                size = rf64Data;
            if (pos + 8 + size > file.size())
                return p;
            c.body = file.substr (pos + 8, (size_t) size);
            if (c.id == "ds64")
                rf64Data = Bytes::getLe (file, pos + 16, 8);
            // size & 1 skips the pad byte of an odd chunk.
            pos += 8 + (size_t) size + (size_t) (size & 1);
            p.chunks.push_back (std::move (c));
        }
        // This is also false when a chunk overruns the file, when fewer than 8 bytes trail the
        // last chunk, or when a final pad byte is missing.
        p.wellFormed = pos == file.size();
        return p;
    }
}
