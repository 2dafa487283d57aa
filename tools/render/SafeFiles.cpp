#include "render/SafeFiles.h"
#include "processor/StrictUtf8.h"
#include "render/AtomicReplace.h"
#include "render/FileDescriptor.h"
#include "render/FileIdentity.h"
#include "render/ProcessInfo.h"

#include <cstring>
#include <filesystem>
#include <mutex>

namespace
{
    // The partial files this process has open, in fixed storage so that a
    // crash handler can remove them without allocating or locking. Writes are
    // one after another; a few slots leave room for overlap.
    struct Slot
    {
        std::atomic<bool> used { false };
        char partial[FileDescriptor::maxPathBytes + 64] {};
        char target[FileDescriptor::maxPathBytes + 1] {};
    };

    Slot slots[4];

    // Held while a partial file is created, renamed or removed, so that the
    // exit path sees either no file or a registered one, never one in between.
    std::mutex& registryLock()
    {
        static std::mutex lock;
        return lock;
    }

    bool registerPartial (const std::string& partial, const std::string& target)
    {
        if (partial.size() >= sizeof (Slot::partial) || target.size() >= sizeof (Slot::target))
            return false;

        for (auto& slot : slots)
        {
            if (slot.used.load())
                continue;
            std::memcpy (slot.partial, partial.c_str(), partial.size() + 1);
            std::memcpy (slot.target, target.c_str(), target.size() + 1);
            slot.used.store (true);
            return true;
        }
        return false;
    }

    void unregisterPartial (const std::string& partial)
    {
        for (auto& slot : slots)
            if (slot.used.load() && partial == slot.partial)
                slot.used.store (false);
    }

    namespace fs = std::filesystem;

    // Windows takes both separators.
    constexpr const char* separators = fs::path::preferred_separator == '/' ? "/" : "/\\";

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of (separators);
        if (slash == std::string::npos)
            return ".";
        // The root keeps its separator: "/", or "C:\" on Windows (where
        // "C:" alone is the current folder of drive C).
        const auto root = fs::u8path (path).root_path().u8string();
        return path.substr (0, slash < root.size() ? slash + 1 : slash);
    }

    std::string nameOf (const std::string& path)
    {
        const auto slash = path.find_last_of (separators);
        return slash == std::string::npos ? path : path.substr (slash + 1);
    }

    /** Removes "<name>.tessaroeq-partial-<pid>" files in the folder whose
        process is gone: what a run stopped by SIGKILL or a power cut left. */
    int removeStalePartials (const std::string& folder, const std::string& name)
    {
        const auto prefix = name + SafeFiles::AtomicFile::partialMarker;
        std::error_code error;
        fs::directory_iterator entries (fs::u8path (folder), error);
        if (error)
            return 0;

        int removed = 0;
        for (; entries != fs::directory_iterator(); entries.increment (error))
        {
            if (error)
                break;

            const auto entryName = entries->path().filename().u8string();
            if (entryName.compare (0, prefix.size(), prefix) != 0 || entryName.size() == prefix.size() || entryName.size() > prefix.size() + 10)
                continue;

            const auto digits = entryName.substr (prefix.size());
            if (digits.find_first_not_of ("0123456789") != std::string::npos)
                continue;

            const auto pid = (int) std::stoll (digits);
            if (pid <= 0 || pid == ProcessInfo::currentId())
                continue;

            // A live process (or one we may not ask about) keeps its file.
            if (ProcessInfo::hasEnded (pid) && FileDescriptor::remove (entries->path().u8string().c_str()))
                ++removed;
        }
        return removed;
    }
}

namespace SafeFiles
{
    juce::String printable (const juce::String& text)
    {
        juce::String result;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
                result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
            else
                result << juce::String::charToString (c);
        }
        return result;
    }

    bool isUtf8 (const char* bytes) { return StrictUtf8::isValid (bytes, std::strlen (bytes)); }

    juce::String textOfBytes (const char* bytes)
    {
        if (isUtf8 (bytes))
            return juce::String::fromUTF8 (bytes);

        juce::String result;
        for (auto* b = reinterpret_cast<const unsigned char*> (bytes); *b != 0; ++b)
            result << (*b < 0x80 ? juce::String::charToString ((juce::juce_wchar) *b)
                                 : "\\x" + juce::String::toHexString ((int) *b).toUpperCase().paddedLeft ('0', 2));
        return result;
    }

    std::string resolveTarget (const juce::String& argument)
    {
        std::error_code error;
        fs::path path = fs::absolute (fs::u8path (argument.toStdString()), error);

        // Follow a chain of links to the file at its end (bounded, as the system does).
        for (int hops = 0; hops < 40; ++hops)
        {
            std::error_code notThere;
            if (fs::symlink_status (path, notThere).type() != fs::file_type::symlink)
                break;
            const auto next = fs::read_symlink (path, error);
            if (error)
                break;
            path = next.is_absolute() ? next : path.parent_path() / next;
        }

        const auto folder = fs::weakly_canonical (path.parent_path(), error);
        return ((error ? path.parent_path() : folder) / path.filename()).u8string();
    }

    bool sameFile (const std::string& a, const std::string& b)
    {
        if (a == b)
            return true;

        return FileIdentity::ofPath (a).sameFileAs (FileIdentity::ofPath (b));
    }

    int openRegularFile (const juce::String& argument, juce::int64 maxSize, juce::String& whyNot, juce::int64* size)
    {
        const auto fd = FileDescriptor::openForReading (argument.toStdString());
        if (fd < 0)
        {
            whyNot = FileDescriptor::lastErrorWasMissing() ? "does not exist" : juce::String ("cannot be read: ") + FileDescriptor::lastError();
            return -1;
        }

        const auto info = FileIdentity::ofDescriptor (fd);
        if (info.kind != FileIdentity::Kind::regular)
        {
            whyNot = info.kind == FileIdentity::Kind::folder ? "is a folder" : "is not a regular file (a FIFO, device or socket)";
            FileDescriptor::close (fd);
            return -1;
        }

        if (maxSize >= 0 && info.size > maxSize)
        {
            whyNot = "is too large (" + juce::String ((juce::int64) info.size) + " bytes; at most " + juce::String (maxSize) + ")";
            FileDescriptor::close (fd);
            return -1;
        }

        if (size != nullptr)
            *size = info.size;
        return fd;
    }

    //==============================================================================
    InputStream::InputStream (int fileDescriptor, juce::int64 totalLength)
        : fd (fileDescriptor), length (totalLength), buffer (readAheadBytes)
    {
    }

    InputStream::~InputStream() { FileDescriptor::close (fd); }

    int InputStream::readAt (char* dest, int size, juce::int64 offset, bool& failed)
    {
        int total = 0;
        failed = false;
        while (total < size)
        {
            const auto n = FileDescriptor::readAt (fd, dest + total, (size_t) (size - total), offset + total);
            if (n < 0)
                failed = true;
            if (n <= 0)
                break;
            total += (int) n;
        }
        return total;
    }

    int InputStream::read (void* destBuffer, int maxBytesToRead)
    {
        // Decoders ask for a few kilobytes at a time; a system call for each
        // would cost more than the decoding. So reads come from a buffer that is
        // refilled a large stretch at a time, and large requests go straight to
        // the file. A disk error counts only where the bytes were asked for: a
        // stretch read ahead ends before the bad spot, and the next refill
        // starts there.
        auto* dest = static_cast<char*> (destBuffer);
        int total = 0;

        while (total < maxBytesToRead)
        {
            const auto at = position + total;
            const auto wanted = (int) juce::jmin ((juce::int64) (maxBytesToRead - total), juce::jmax ((juce::int64) 0, visibleLength() - at));

            // Past the end nothing is asked of the disk: a reader that trusts
            // a count from the file can ask for thousands of entries there.
            if (at >= visibleLength())
                break;

            if (at >= bufferStart && at < bufferStart + bufferFill)
            {
                const auto n = (int) juce::jmin ((juce::int64) wanted, bufferStart + bufferFill - at);
                std::memcpy (dest + total, buffer.data() + (at - bufferStart), (size_t) n);
                total += n;
                continue;
            }

            bool failed = false;

            if (wanted < readAheadBytes)
            {
                bufferStart = at;
                bufferFill = readAt (buffer.data(), readAheadBytes, at, failed);
                if (bufferFill > 0)
                    continue;
                if (! failed)
                    break;   // the end of the file
                // The stretch failed as a whole: read just the bytes asked for.
            }

            const auto n = readAt (dest + total, wanted, at, failed);
            total += n;
            if (failed)
                ioError = true;
            if (n < wanted)
                break;
        }

        // Sorted, so that a file with thousands of such chunks costs a
        // search, not a pass over all of them, for every read.
        for (auto id = std::lower_bound (disguised.begin(), disguised.end(), position - 3);
             id != disguised.end() && *id < position + total; ++id)
            for (juce::int64 i = juce::jmax (*id, position); i < juce::jmin (*id + 4, position + total); ++i)
                dest[i - position] = "JUNK"[i - *id];

        position += total;

        juce::int64 none = -1;
        if (total < maxBytesToRead)
            shortReadAt.compare_exchange_strong (none, position);

        return total;
    }

    bool InputStream::setPosition (juce::int64 newPosition)
    {
        position = lastSeekPosition = juce::jmax ((juce::int64) 0, newPosition);
        return true;
    }

    //==============================================================================
    AtomicFile::~AtomicFile()
    {
        if (! committed)
            discard();
    }

    int AtomicFile::openForReading() const
    {
        return partial.empty() || committed ? -1 : FileDescriptor::openForReading (partial);
    }

    bool AtomicFile::open (const juce::String& argument, juce::String& error)
    {
        target = resolveTarget (argument);
        partial = target + partialMarker + std::to_string (ProcessInfo::currentId());

        staleRemoved = removeStalePartials (folderOf (target), nameOf (target));

        const std::lock_guard<std::mutex> lock (registryLock());

        for (int attempt = 0; attempt < 2 && fd < 0; ++attempt)
        {
            fd = FileDescriptor::createNew (partial);
            // The name holds our own process number: a file by that name is a
            // leftover of an earlier process that had the same number.
            if (fd < 0 && FileDescriptor::lastErrorWasExisting() && attempt == 0)
                FileDescriptor::remove (partial.c_str());
        }

        if (fd < 0)
        {
            error = "cannot create a file in '" + juce::String (folderOf (target)) + "': " + FileDescriptor::lastError();
            return false;
        }

        if (! registerPartial (partial, target))
        {
            FileDescriptor::close (fd);
            fd = -1;
            FileDescriptor::remove (partial.c_str());
            error = "the path '" + juce::String (target) + "' is too long";
            return false;
        }

        return true;
    }

    bool AtomicFile::writeAll (const void* data, size_t size, juce::String& error)
    {
        {
            OutputStream out (fd);
            out.write (data, size);
            out.flush();
            if (out.failure->load())
            {
                error = FileDescriptor::lastError();
                return false;
            }
        }
        return commit (error);
    }

    bool AtomicFile::commit (juce::String& error)
    {
        if (fd < 0)
            return false;

        // A power cut after the rename must not leave an empty or partial file
        // under the destination's name: the data reaches the disk first.
        if (! FileDescriptor::sync (fd))
        {
            error = "cannot sync '" + juce::String (partial) + "': " + FileDescriptor::lastError();
            return false;
        }

        // Replacing a file keeps what it may keep of the old one (on POSIX
        // systems its permission bits, owner and group).
        AtomicReplace::keepOwnerAndMode (fd, target);

        const auto closed = FileDescriptor::close (fd);
        fd = -1;
        if (! closed)
        {
            error = "cannot finish '" + juce::String (partial) + "': " + FileDescriptor::lastError();
            return false;
        }

        {
            const std::lock_guard<std::mutex> lock (registryLock());
            if (! AtomicReplace::moveIntoPlace (partial, target))
            {
                error = "cannot move the result into place: " + FileDescriptor::lastError();
                return false;
            }
            unregisterPartial (partial);
            committed = true;
        }

        // The rename itself is only durable once the folder is synced.
        if (! AtomicReplace::syncFolder (folderOf (target)))
        {
            error = "cannot sync the folder '" + juce::String (folderOf (target)) + "': " + FileDescriptor::lastError();
            return false;
        }

        return true;
    }

    void AtomicFile::discard()
    {
        if (partial.empty())
            return;

        const std::lock_guard<std::mutex> lock (registryLock());
        if (fd >= 0)
            FileDescriptor::close (fd);
        fd = -1;
        FileDescriptor::remove (partial.c_str());
        unregisterPartial (partial);
        partial.clear();
    }

    //==============================================================================
    OutputStream::OutputStream (int fileDescriptor) : fd (fileDescriptor)
    {
        buffer.reserve (1 << 18);
    }

    OutputStream::~OutputStream() { drain(); }

    bool OutputStream::writeAt (const char* data, size_t size, juce::int64 offset)
    {
        size_t done = 0;
        while (done < size)
        {
            const auto n = FileDescriptor::writeAt (fd, data + done, size - done, offset + (juce::int64) done);
            if (n <= 0)
            {
                failure->store (true);
                return false;
            }
            done += (size_t) n;
        }

        startWriteback (offset + (juce::int64) size);
        return true;
    }

    void OutputStream::startWriteback (juce::int64 writtenTo)
    {
        // The file is synced before it is renamed into place. Left to the
        // end, that sync waits for every byte of the file at once; handing
        // each finished stretch to the disk as it is written lets the device
        // work while the audio is still being processed, and the final sync
        // only waits for the last stretch. This only starts the writing: it
        // neither waits nor reports errors, which the final sync still does.
        constexpr juce::int64 stretch = 8 << 20;

        // A write further back (a header, at the end) is left to the sync.
        if (writtenTo - writebackFrom >= stretch)
        {
            FileDescriptor::startWriteback (fd, writebackFrom, writtenTo - writebackFrom);
            writebackFrom = writtenTo;
        }
    }

    bool OutputStream::drain()
    {
        if (! buffer.empty())
            writeAt (buffer.data(), buffer.size(), bufferStart);

        buffer.clear();
        bufferStart = position;
        return ! failure->load();
    }

    void OutputStream::flush() { drain(); }

    bool OutputStream::setPosition (juce::int64 newPosition)
    {
        drain();
        position = bufferStart = newPosition;
        return true;
    }

    bool OutputStream::write (const void* data, size_t numBytes)
    {
        if (failure->load())
            return false;

        if (buffer.size() + numBytes > buffer.capacity() && ! drain())
            return false;

        if (numBytes >= buffer.capacity())
        {
            const auto ok = writeAt (static_cast<const char*> (data), numBytes, position);
            position += (juce::int64) numBytes;
            bufferStart = position;
            return ok;
        }

        buffer.insert (buffer.end(), static_cast<const char*> (data), static_cast<const char*> (data) + numBytes);
        position += (juce::int64) numBytes;
        return true;
    }

    //==============================================================================
    std::string removeAllPartialsForExit()
    {
        registryLock().lock();   // never unlocked: the process is about to end

        std::string last;
        for (auto& slot : slots)
        {
            if (! slot.used.load())
                continue;
            FileDescriptor::remove (slot.partial);
            last = slot.target;
            slot.used.store (false);
        }
        return last;
    }

    void removeAllPartialsFromSignalHandler() noexcept
    {
        for (auto& slot : slots)
            if (slot.used.load())
                FileDescriptor::remove (slot.partial);
    }
}
