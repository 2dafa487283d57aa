#include "render/AtomicFile.h"
#include "render/AtomicReplace.h"
#include "render/BufferedOutput.h"
#include "render/FileDescriptor.h"
#include "render/FileIdentity.h"
#include "render/ProcessInfo.h"
#include "render/TargetPath.h"

#include <atomic>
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

    /** How a partial file's name starts: the destination's name and the
        marker, the name cut short (before a whole UTF-8 character) where
        the process number would take the whole past the 255 bytes a name
        may have, so that any name a file system takes can be written. */
    std::string partialStem (std::string name)
    {
        constexpr size_t longestName = 255, longestNumber = 10;
        const auto marker = std::strlen (AtomicFile::partialMarker);
        if (name.size() + marker + longestNumber > longestName)
        {
            name.resize (longestName - marker - longestNumber);
            while (! name.empty() && ((unsigned char) name.back() & 0xc0) == 0x80)
                name.pop_back();
            if (! name.empty() && ((unsigned char) name.back() & 0x80) != 0)
                name.pop_back();
        }
        return name + AtomicFile::partialMarker;
    }

    /** Removes "<name>.tessaroeq-partial-<pid>" files in the folder whose
        process is gone: what a run stopped by SIGKILL or a power cut left. */
    int removeStalePartials (const std::string& folder, const std::string& name)
    {
        const auto prefix = partialStem (name);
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
    target = TargetPath::resolve (argument);
    partial = target.substr (0, target.size() - nameOf (target).size()) + partialStem (nameOf (target)) + std::to_string (ProcessInfo::currentId());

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
        // A name the system refuses is the name's fault, not the folder's.
        const auto invalidName = FileDescriptor::lastErrorWasInvalidName();
        const auto reason = FileDescriptor::lastError();
        // NTFS gives the same answer for a name over 255 characters, which
        // the partial file's is when the destination's is near that.
        constexpr int longestName = 255;
        if (! invalidName || FileIdentity::ofPath (folderOf (target)).kind != FileIdentity::Kind::folder)
            error = "cannot create a file in '" + juce::String (folderOf (target)) + "': " + reason;
        else if (juce::String (nameOf (partial)).length() > longestName)
            error = "the name '" + juce::String (nameOf (target)) + "' is too long for its partial file, which is longer by "
                + juce::String ((int) (partial.size() - target.size())) + " characters";
        else
            error = "'" + juce::String (nameOf (target)) + "' is not a file name this system allows";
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
    return write (data, size, error) && commit (error);
}

bool AtomicFile::write (const void* data, size_t size, juce::String& error)
{
    BufferedOutput out (fd);
    out.write (data, size);
    out.flush();
    if (out.failure->load())
    {
        error = FileDescriptor::lastError();
        return false;
    }
    return true;
}

bool AtomicFile::commit (juce::String& error, bool keepExisting)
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
        if (keepExisting ? ! AtomicReplace::moveIntoFreePlace (partial, target) : ! AtomicReplace::moveIntoPlace (partial, target))
        {
            error = keepExisting && FileDescriptor::lastErrorWasExisting() ? juce::String ("a file of that name appeared while it was rendered; it was left as it was")
                                                                           : "cannot move it into place: " + FileDescriptor::lastError();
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

std::string AtomicFile::removeAllPartialsForExit()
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

void AtomicFile::removeAllPartialsFromSignalHandler() noexcept
{
    for (auto& slot : slots)
        if (slot.used.load())
            FileDescriptor::remove (slot.partial);
}
