/*
 * Builds AIFF files for tests and reads them back: build wraps chunks in a FORM header,
 * fixFormSize and setSampleSize patch fields of an existing file in place, and parse walks the
 * chunks back into a layout.
 */
#include "helpers/AiffFile.h"
#include "helpers/Bytes.h"

namespace test
{
    std::string AiffFile::build (const std::vector<Chunk>& chunks)
    {
        std::string body = "AIFF";
        for (const auto& c : chunks)
        {
            body += c.id + Bytes::be (c.body.size(), 4) + c.body;
            // Odd bodies get a pad byte that the chunk's size leaves out, as the parse loop's skip
            // expects.
            if (c.body.size() % 2 != 0)
                body += '\0';
        }
        return "FORM" + Bytes::be (body.size(), 4) + body;
    }

    void AiffFile::fixFormSize (std::string& file)
    {
        // The FORM size counts everything after its own 8-byte header.
        Bytes::setBe (file, 4, file.size() - 8, 4);
    }

    void AiffFile::setSampleSize (std::string& file, int bits)
    {
        // COMM: channels (2 bytes), frames (4), then the sample size.
        Bytes::setBe (file, file.find ("COMM") + 14, (juce::uint64) bits, 2);
    }

    AiffFile::Layout AiffFile::parse (const std::string& file)
    {
        Layout layout;
        if (file.size() < 12 || file.compare (0, 4, "FORM") != 0)
            return layout;
        layout.formSize = (juce::uint32) Bytes::getBe (file, 4, 4);
        for (size_t at = 12; at + 8 <= file.size();)
        {
            const auto size = (size_t) Bytes::getBe (file, at + 4, 4);
            // A size past the end keeps only the bytes that are there, since substr clamps.
            layout.chunks.push_back ({ file.substr (at, 4), file.substr (at + 8, size) });
            // A 5-byte body moves the walk on by 8 + 5 + 1 = 14.
            at += 8 + size + (size & 1);
        }
        return layout;
    }
}
