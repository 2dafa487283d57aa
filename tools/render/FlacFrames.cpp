#include "render/FlacFrames.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace FlacFrames
{
    namespace
    {
        juce::uint8 crc8 (const juce::uint8* data, size_t size) noexcept
        {
            juce::uint8 crc = 0;
            for (size_t i = 0; i < size; ++i)
            {
                crc ^= data[i];
                for (int bit = 0; bit < 8; ++bit)
                    crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
            }
            return crc;
        }

        juce::uint16 crc16 (juce::uint16 crc, juce::uint8 byte) noexcept
        {
            crc = (juce::uint16) (crc ^ (byte << 8));
            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
            return crc;
        }

        /** Tags that taggers append to FLAC files as they do to MP3s: an
            ID3v1 tag (the last 128 bytes, "TAG"), and before it, or alone,
            an APEv2 tag (its footer, "APETAGEX", gives its size). */
        size_t trailingTagBytes (const juce::uint8* data, size_t size) noexcept
        {
            size_t tags = 0;
            if (size >= 128 && std::memcmp (data + size - 128, "TAG", 3) == 0)
                tags = 128;

            constexpr size_t apeFooter = 32;
            if (size - tags >= apeFooter)
            {
                const auto* footer = data + size - tags - apeFooter;
                if (std::memcmp (footer, "APETAGEX", 8) == 0)
                {
                    // The size counts the items and the footer; a header of
                    // the same size comes first when flag bit 31 is set.
                    auto apeBytes = (size_t) juce::ByteOrder::littleEndianInt (footer + 12);
                    if ((juce::ByteOrder::littleEndianInt (footer + 20) & 0x80000000u) != 0)
                        apeBytes += apeFooter;
                    if (apeBytes >= apeFooter && apeBytes <= size - tags)
                        tags += apeBytes;
                }
            }
            return tags;
        }

        struct Header
        {
            bool variable = false;   // numbered by sample, not by frame
            juce::uint64 number = 0;
            int blockSize = 0;
        };

        /** The frame header at `p`, when it is one: sync code, no reserved
            bit set, the stream's channel count, and a matching CRC-8. */
        std::optional<Header> headerAt (const juce::uint8* p, const juce::uint8* end, int numChannels) noexcept
        {
            if (end - p < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8)
                return {};

            const auto blockCode = p[2] >> 4, rateCode = p[2] & 0x0f;
            const auto channelCode = p[3] >> 4, depthCode = (p[3] >> 1) & 0x07;
            if (blockCode == 0 || rateCode == 0x0f || channelCode > 10 || depthCode == 3 || (p[3] & 1) != 0)
                return {};
            if ((channelCode < 8 ? channelCode + 1 : 2) != numChannels)
                return {};

            Header h;
            h.variable = (p[1] & 1) != 0;

            // The frame or sample number, in the variable-length code UTF-8 uses.
            const juce::uint8* q = p + 4;
            // The first byte's leading ones count the bytes; those after
            // it carry six bits each.
            int extra = 0;
            if (q[0] < 0x80)
                h.number = q[0];
            else if (q[0] >= 0xc0 && q[0] < 0xff)
            {
                while ((q[0] & (0x40 >> extra)) != 0)
                    ++extra;
                h.number = (juce::uint64) (q[0] & (0x3f >> extra));
            }
            else
                return {};

            if (end - q < 1 + extra + 5)   // the block size, the rate, the CRC-8 at most
                return {};
            for (int i = 1; i <= extra; ++i)
            {
                if ((q[i] & 0xc0) != 0x80)
                    return {};
                h.number = (h.number << 6) | (juce::uint64) (q[i] & 0x3f);
            }
            if (! h.variable && extra > 5)
                return {};
            q += 1 + extra;

            if (blockCode == 1)
                h.blockSize = 192;
            else if (blockCode <= 5)
                h.blockSize = 576 << (blockCode - 2);
            else if (blockCode == 6)
                h.blockSize = *q++ + 1;
            else if (blockCode == 7)
            {
                h.blockSize = ((q[0] << 8) | q[1]) + 1;
                q += 2;
            }
            else
                h.blockSize = 256 << (blockCode - 8);

            if (rateCode == 12)
                q += 1;
            else if (rateCode == 13 || rateCode == 14)
                q += 2;

            if (q >= end || crc8 (p, (size_t) (q - p)) != *q)
                return {};
            return h;
        }

        // Two frames of the widest stream (65535 samples of eight 32-bit
        // channels, stored verbatim) take about 4 MiB; the tail read grows
        // until it holds the last two headers.
        constexpr juce::int64 firstRead = 256 << 10, largestRead = 8 << 20;
        constexpr size_t largestFrame = 4 << 20;

        /** True when `next` is the frame after `before`: one frame number
            on, or its samples start where those of `before` end. */
        bool leadsTo (const Header& before, const Header& next) noexcept
        {
            return before.variable == next.variable
                && (next.variable ? before.number + (juce::uint64) before.blockSize == next.number : before.number + 1 == next.number);
        }

        LastFrame frameAfter (const Header& last, const std::optional<Header>& before) noexcept
        {
            LastFrame frame;
            frame.numSamples = last.blockSize;
            // In a stream of fixed block size every frame but the last
            // holds that many samples: the one before says how many.
            frame.firstSample = (juce::int64) (last.variable ? last.number
                                                             : last.number * (juce::uint64) (before ? before->blockSize : 0));
            return frame;
        }

        /** The last frame of the whole file, found by walking it forwards in
            windows: for a file whose last stretch holds no frame. A header
            is taken when it follows the last one taken, or when the next
            header follows it (the stream goes on after damage); the time is
            that of one read of the file. Its CRC-16 is not checked, so it
            counts as cut. */
        std::optional<LastFrame> findLastFrameForwards (juce::InputStream& in, juce::int64 length, int numChannels)
        {
            constexpr int window = 1 << 20, headerRoom = 16;   // a frame header is at most 16 bytes
            std::vector<juce::uint8> buffer ((size_t) (window + headerRoom));
            std::optional<Header> last, beforeLast, seen;
            juce::int64 lastAt = 0;

            for (juce::int64 at = 0; at < length; at += window)
            {
                const auto want = (int) juce::jmin ((juce::int64) buffer.size(), length - at);
                if (! in.setPosition (at) || in.read (buffer.data(), want) != want)
                    break;

                const auto* end = buffer.data() + want;
                for (int i = 0; i < juce::jmin (window, want); ++i)
                {
                    const auto h = headerAt (buffer.data() + i, end, numChannels);
                    if (! h)
                        continue;

                    if (last && leadsTo (*last, *h))
                    {
                        beforeLast = std::exchange (last, h);
                        lastAt = at + i;
                    }
                    else if ((seen && leadsTo (*seen, *h)) || (! last && h->number == 0))
                    {
                        beforeLast = h->number == 0 ? std::nullopt : seen;
                        last = h;
                        lastAt = at + i;
                    }
                    seen = h;
                }
            }

            if (! last)
                return {};

            // Whole when its CRC-16 closes within the largest frame: what
            // follows it here is not audio, so no header after it can tell.
            auto frame = frameAfter (*last, beforeLast);
            const auto want = (int) juce::jmin ((juce::int64) largestFrame, length - lastAt);
            std::vector<juce::uint8> bytes ((size_t) want);
            if (in.setPosition (lastAt) && in.read (bytes.data(), want) == want)
            {
                juce::uint16 crc = 0;
                for (auto b : bytes)
                    if ((crc = crc16 (crc, b)) == 0)
                    {
                        frame.complete = true;
                        break;
                    }
            }
            return frame;
        }
    }

    struct TailSearch
    {
        std::optional<LastFrame> frame;
        bool anyHeader = false, readFailed = false;
    };

    TailSearch searchTail (juce::InputStream& in, juce::int64 length, int numChannels)
    {
        // A file made to look like headers everywhere must not make the walk
        // back take long: this many candidates for the last frame are tried.
        constexpr int maxCandidates = 16;
        std::vector<juce::uint8> tail;
        TailSearch result;

        for (auto want = juce::jmin (firstRead, length);; want = juce::jmin (want * 4, length, largestRead))
        {
            tail.resize ((size_t) want);
            if (! in.setPosition (length - want) || in.read (tail.data(), (int) want) != (int) want)
            {
                result.readFailed = true;
                return result;
            }

            const auto* data = tail.data();
            const auto size = tail.size();
            const auto audioEnd = size - trailingTagBytes (data, size);
            int candidates = 0;

            // Where the zeros some tools leave after the audio begin: found
            // once, so that telling whether only zeros follow a byte costs
            // nothing (asked again for every byte, a long run of zeros made
            // the search take time in the square of its length).
            auto zerosFrom = audioEnd;
            while (zerosFrom > 0 && data[zerosFrom - 1] == 0)
                --zerosFrom;

            // Every header in the tail, found in one pass: looking for the
            // frame before each candidate then goes over headers, not over
            // the bytes again.
            std::vector<std::pair<size_t, Header>> headers;
            for (size_t p = 0; p < audioEnd; ++p)
                if (const auto h = headerAt (data + p, data + audioEnd, numChannels))
                    headers.emplace_back (p, *h);
            result.anyHeader = result.anyHeader || ! headers.empty();

            for (auto c = headers.size(); c-- > 0 && candidates < maxCandidates;)
            {
                const auto f = headers[c].first;
                const auto& last = headers[c].second;
                ++candidates;

                // The frame before it must lead here; the first frame of the
                // stream has no frame before it.
                std::optional<Header> before;
                for (auto b = c; b-- > 0 && headers[b].first + largestFrame >= f && ! before;)
                    if (leadsTo (headers[b].second, last))
                        before = headers[b].second;
                if (! before && last.number != 0)
                    continue;

                auto frame = frameAfter (last, before);

                // Whole when its CRC-16 closes near the end of the audio:
                // right at it, before a few stray bytes or zeros (what some
                // tools leave), or before the first bytes of a header (the
                // file was cut just after the frame). A cut frame whose CRC
                // happens to close that late is taken as whole: that errs
                // by a frame of silence, never by a frame of lost audio
                // in a file that is whole.
                constexpr size_t strayBytes = 64;
                juce::uint16 crc = 0;
                for (size_t i = f; i < audioEnd && ! frame.complete; ++i)
                {
                    crc = crc16 (crc, data[i]);
                    if (crc != 0)
                        continue;

                    const auto* next = data + i + 1;
                    const auto rest = audioEnd - i - 1;
                    frame.complete = rest <= strayBytes || i + 1 >= zerosFrom
                        || (rest < 16 && next[0] == 0xff && (rest == 1 || (next[1] & 0xfe) == 0xf8));
                }
                result.frame = frame;
                return result;
            }

            if (want >= length || want >= largestRead)
                return result;
        }
    }

    std::optional<LastFrame> findLastFrame (juce::InputStream& in, juce::int64 length, int numChannels)
    {
        return searchTail (in, length, numChannels).frame;
    }

    juce::int64 samplesThere (juce::InputStream& in, juce::int64 length, int numChannels)
    {
        const auto tail = searchTail (in, length, numChannels);
        if (tail.readFailed)
            return -1;

        // No frame found near the end (more of the file than was read, or
        // headers there that lead nowhere): the file is walked from its
        // start. A file that holds no frame at all (stream information
        // alone, or frames that disagree with its channel count) holds no
        // audio, whatever its stream information claims: the decoder would
        // make up silence for all of it.
        auto frame = tail.frame;
        if (! frame && (tail.anyHeader || length > largestRead))
            frame = findLastFrameForwards (in, length, numChannels);
        if (! frame)
            return 0;

        // Frame numbers are the file's word too: every frame before the last
        // takes some bytes (header, subframes, CRC), so numbers the file is
        // far too short for are not believed either, and the audio is taken
        // to be none that can be placed.
        constexpr juce::int64 smallestFrameBytes = 8, largestBlock = 65535;
        const auto framesBefore = frame->numSamples > 0 && frame->firstSample % frame->numSamples == 0 ? frame->firstSample / frame->numSamples
                                                                                                       : frame->firstSample / largestBlock;
        if (framesBefore > length / smallestFrameBytes)
            return 0;
        return frame->firstSample + (frame->complete ? frame->numSamples : 0);
    }
}
