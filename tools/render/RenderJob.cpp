#include "render/RenderJob.h"
#include "editor/ResponseGraphPainter.h"
#include "juce_misc/palette.h"
#include "processor/NonFiniteSamples.h"
#include "processor/TessaroAudioProcessor.h"
#include "processor/TessaroParameters.h"
#include "processor/TessaroPresets.h"

#include "render/AiffChunks.h"
#include "render/ChannelWorkers.h"
#include "render/ChunkPipeline.h"
#include "render/CodingHistory.h"
#include "render/FileIdentity.h"
#include "render/GuardedReader.h"
#include "render/InputFile.h"
#include "render/RunReport.h"
#include "render/SafeText.h"
#include "render/TargetPath.h"
#include "render/Terminal.h"
#include "render/VstPreset.h"
#include "render/WavChunks.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace
{
    constexpr double progressMinimumSeconds = 5.0;
    // Frames of one channel per chunk (1 MiB), and at most 2 MiB of audio a
    // chunk whatever the channel count. Each hand-over between the threads
    // can wake a sleeping one, which costs far more in a virtual machine
    // than on bare metal: at a quarter of this size, a ten-minute mono file
    // took a third more processor time (270 ms against 205 ms).
    constexpr int samplesPerChunk = 262144;
    constexpr int chunksInFlight = 6;

    juce::File fileFromArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    juce::String plural (juce::int64 count, const char* singular, const char* pluralForm)
    {
        return juce::String (count) + " " + (count == 1 ? singular : pluralForm);
    }
}

RenderJob::RenderJob (RenderOptions optionsToRun) : options (std::move (optionsToRun))
{
    formats.registerBasicFormats();
}

RenderJob::~RenderJob() = default;

int RenderJob::fail (const juce::String& message, int status)
{
    RunReport::error (message);
    exitStatus = status;
    return status;
}

void RenderJob::note (const juce::String& message) const
{
    if (! options.quiet)
        std::fprintf (stderr, "tessaroeq-render: %s\n", SafeText::printable (message).toRawUTF8());
}

int RenderJob::run()
{
    if (! checkTargets())
        return exitStatus;

    if (options.listPresets)
        listPresets();

    if (options.settingsPath.isNotEmpty() && ! loadSettingsFile())
        return exitStatus;

    if (options.hasAudio() && ! openInput())
        return exitStatus;

    TessaroAudioProcessor processor;
    if (! configure (processor))
        return exitStatus;

    settingsInForce = CodingHistory::describeSettings (processor.getValueTreeState());

    const auto rate = reader != nullptr ? reader->sampleRate : options.sampleRate.value_or (44100.0);
    processor.prepareToPlay (rate, options.blockSize);

    if (options.saveSettingsPath.isNotEmpty() && ! writeSettings (processor))
        return exitStatus;
    if (options.responsePath.isNotEmpty() && ! writeResponse (processor))
        return exitStatus;
    if (options.plotPath.isNotEmpty() && ! writePlot (processor))
        return exitStatus;

    if (options.hasAudio() && ! renderAudio())
        return exitStatus;

    return 0;
}

void RenderJob::listPresets() const
{
    std::printf ("%-18s %-8s %-9s %-5s %s\n", "preset", "low cut", "distance", "aim", "free field");
    for (const auto& p : TessaroPresets::table())
        std::printf ("%-18s %-8s %-9g %-5g %g\n", p.name, p.lowCut == 1.0f ? "on" : "off",
                     (double) p.distance, (double) p.aimingAccurancy, (double) p.freeField);
    std::fflush (stdout);
}

bool RenderJob::checkTargets()
{
    // Every file this run writes must be none of the files it reads and
    // none of the others it writes: one would silently replace the other.
    struct Target
    {
        const char* label;
        juce::String argument;
        std::string resolved;
    };
    std::vector<Target> targets;

    auto add = [&] (const char* label, const juce::String& argument) {
        if (argument.isNotEmpty() && argument != "-")
            targets.push_back ({ label, argument, TargetPath::resolve (argument) });
    };

    if (options.hasAudio())
        add ("OUTPUT", options.outputPath);
    add ("--save-settings", options.saveSettingsPath);
    add ("--response", options.responsePath);
    add ("--plot", options.plotPath);
    add ("--spectrum", options.spectrumPath);

    const auto input = options.hasAudio() ? TargetPath::resolve (options.inputPath) : std::string();
    const auto settings = options.settingsPath.isNotEmpty() ? TargetPath::resolve (options.settingsPath) : std::string();

    for (size_t i = 0; i < targets.size(); ++i)
    {
        const auto& t = targets[i];
        const auto isOutput = juce::String (t.label) == "OUTPUT";

        if (! input.empty() && TargetPath::sameFile (t.resolved, input))
            return fail (juce::String (t.label) + " '" + t.argument + "' is the INPUT file; refusing to overwrite it",
                         isOutput ? fileError : RenderOptions::usageError)
                == 0;

        // Saving settings over the file they came from is how a settings
        // file is updated: it was read in full before anything is written.
        if (! settings.empty() && juce::String (t.label) != "--save-settings" && TargetPath::sameFile (t.resolved, settings))
            return fail (juce::String (t.label) + " '" + t.argument + "' is the --settings file; refusing to overwrite it",
                         RenderOptions::usageError)
                == 0;

        for (size_t j = 0; j < i; ++j)
            if (TargetPath::sameFile (t.resolved, targets[j].resolved))
                return fail (juce::String (targets[j].label) + " '" + targets[j].argument + "' and " + t.label + " '" + t.argument
                                 + "' are the same file; each needs its own",
                             RenderOptions::usageError)
                    == 0;

        // Renaming over a device, FIFO or socket would replace it with a
        // file; over a folder it fails, and for a file written after the
        // result, only once the result has replaced what was there.
        const auto kind = FileIdentity::ofPath (t.resolved).kind;
        if (kind == FileIdentity::Kind::other)
            return fail (juce::String (t.label) + " '" + t.argument + "' is not a regular file; refusing to replace it") == 0;
        if (kind == FileIdentity::Kind::folder && ! isOutput)
            return fail (juce::String (t.label) + " '" + t.argument + "' is a folder; give a file name") == 0;
    }

    return true;
}

bool RenderJob::loadSettingsFile()
{
    juce::String whyNot;
    juce::int64 size = 0;
    const auto fd = InputFile::openRegularFile (options.settingsPath, maxSettingsBytes, whyNot, &size);

    if (fd < 0)
        return fail ("settings file '" + options.settingsPath + "' " + whyNot
                     + (whyNot.startsWith ("is too large") ? " and is not a TessaroEQ settings file" : ""))
            == 0;

    {
        BufferedInput stream (fd, size);
        settingsBlock.setSize ((size_t) size);
        if (stream.read (settingsBlock.getData(), (int) size) != (int) size || stream.failed())
            return fail ("cannot read settings file '" + options.settingsPath + "'") == 0;
    }

    // A DAW's preset of the plug-in holds the state block in its component
    // state. A state block never begins as a preset does, so the bytes, not
    // the name, say which of the two a file is.
    if (VstPreset::looksLikePreset (settingsBlock.getData(), settingsBlock.getSize()))
    {
        const auto preset = VstPreset::read (settingsBlock.getData(), settingsBlock.getSize());
        const auto refuse = [this] (const juce::String& why) {
            return fail ("'" + options.settingsPath + "' is not a TessaroEQ settings file (VST3 preset " + why + ")") == 0;
        };

        if (preset.refusal != nullptr)
            return refuse (preset.refusal);

        juce::MemoryBlock state (juce::addBytesToPointer (settingsBlock.getData(), preset.offset), preset.size);
        settingsBlock.swapWith (state);

        if (TessaroAudioProcessor::readStateBlock (settingsBlock.getData(), (int) settingsBlock.getSize()) == nullptr)
            return refuse ("whose component state is not a state block");

        return true;
    }

    if (TessaroAudioProcessor::readStateBlock (settingsBlock.getData(), (int) settingsBlock.getSize()) == nullptr)
        return fail ("'" + options.settingsPath + "' is not a TessaroEQ settings file (state block)") == 0;

    return true;
}

bool RenderJob::configure (TessaroAudioProcessor& processor)
{
    if (! settingsBlock.isEmpty())
        processor.setStateInformation (settingsBlock.getData(), (int) settingsBlock.getSize());

    if (options.preset)
        TessaroPresets::recall (processor.getValueTreeState(), *options.preset);

    using P = TessaroParameters;
    // clang-format off
    const std::pair<int, const std::optional<float>&> singles[] {
        { P::microphone, options.microphone }, { P::windCover, options.windCover }, { P::lowCut, options.lowCut },
        { P::distance, options.distance }, { P::aimingAccurancy, options.aim }, { P::freeField, options.freeField } };
    // clang-format on

    for (const auto& [index, value] : singles)
        if (value)
            TessaroParameters::setAsGesture (processor.getValueTreeState(), index, *value);

    return true;
}

bool RenderJob::openInput()
{
    const auto output = fileFromArgument (options.outputPath);

    juce::String whyNot;
    const auto fd = InputFile::openRegularFile (options.inputPath, -1, whyNot, &inputSize);

    if (fd < 0)
    {
        if (whyNot == "is a folder")
            return fail ("input '" + options.inputPath + "' is a folder, not an audio file") == 0;
        if (whyNot.startsWith ("cannot be read"))
            return fail ("cannot read input '" + options.inputPath + "'") == 0;
        return fail ("input '" + options.inputPath + "' " + whyNot) == 0;
    }

    auto stream = std::make_unique<BufferedInput> (fd, inputSize);

    if (output.isDirectory())
        return fail ("OUTPUT '" + options.outputPath + "' is a folder; give a file name") == 0;

    auto opened = GuardedReader::open (formats, std::move (stream), inputSize);
    for (const auto& chunk : opened.leftOut)
        chunkWarnings.add ("warning: '" + options.inputPath + "' is damaged: " + chunk + "; it was left out");
    if (opened.refusal.isNotEmpty())
        return fail ("input '" + options.inputPath + "' " + opened.refusal) == 0;

    reader = std::move (opened.reader);
    inputStream = opened.stream;
    flacInput = opened.flac;

    if (reader == nullptr)
    {
        inputStream = nullptr;
        return fail ("input '" + options.inputPath + "' is not an audio file this program reads (WAV, AIFF, FLAC, Ogg Vorbis)") == 0;
    }

    // WAV's 16-bit channel field is read as a signed number: show what the
    // header says, not its sign-extension.
    const auto channelsInHeader = (juce::int64) (reader->numChannels > 0xffffu ? reader->numChannels & 0xffffu : reader->numChannels);

    if (reader->numChannels < 1 || reader->numChannels > (unsigned int) maxChannels
        || reader->sampleRate < 1000.0 || reader->sampleRate > 768000.0)
        return fail ("input '" + options.inputPath + "' has " + plural (channelsInHeader, "channel", "channels") + " at "
                     + juce::String (reader->sampleRate) + " Hz, which cannot be processed (1 to " + juce::String (maxChannels)
                     + " channels, 1000 to 768000 Hz)")
            == 0;

    auto* outputFormat = formats.findFormatForFileExtension (output.getFileExtension());

    if (outputFormat == nullptr)
        return fail ("cannot tell the output format from '" + options.outputPath + "': use .wav, .aiff, .flac or .ogg") == 0;

    if (! output.getParentDirectory().isDirectory())
        return fail ("output folder '" + output.getParentDirectory().getFullPathName() + "' does not exist") == 0;

    handler = OutputHandler::create (*outputFormat);
    // Markers pass between WAV and AIFF only (through the framework).
    const auto marked = [] (const juce::String& name) { return name == juce::WavAudioFormat().getFormatName() || name == juce::AiffAudioFormat().getFormatName(); };
    if (outputFormat->getFormatName() != reader->getFormatName() && marked (outputFormat->getFormatName()))
        for (const auto& what : opened.heldBack)
            chunkWarnings.add ("warning: '" + options.inputPath + "' has " + what.fromFirstOccurrenceOf ("its ", false, false) + ", more than the "
                               + juce::String ((int) WavChunks::maxFrameworkMarkers) + " converted between formats: '" + options.outputPath
                               + "' has none of them (a result in the recording's own format keeps them as they are)");
    measureAudioReallyThere();
    return true;
}

void RenderJob::measureAudioReallyThere()
{
    // An uncompressed file's header gives the length of its audio, and a
    // reader trusts it: past the end of the file it hands out silence. A cut
    // recording or a lying header would then be padded with invented audio,
    // so the length is limited to the frames the file really holds.
    const auto formatName = reader->getFormatName();
    const auto declared = reader->lengthInSamples;

    // A length the framework's reader makes negative: an AIFF frame count
    // of 2^31 or more, which the format stores unsigned, or a 64-bit RF64
    // size past 2^63 bytes.
    const auto isAiff = formatName == juce::AiffAudioFormat().getFormatName();
    const auto claimed = declared >= 0 ? juce::String (declared)
        : isAiff                       ? juce::String ((juce::int64) (juce::uint32) declared)
                                       : juce::String ("more than any file holds");
    auto limitTo = [&] (juce::int64 framesThere) {
        reader->lengthInSamples = framesThere;
        lengthWarning = "warning: '" + options.inputPath + "' holds less audio than its header claims: read "
            + plural (framesThere, "frame", "frames") + " of " + claimed;
    };

    if (formatName != juce::WavAudioFormat().getFormatName() && formatName != juce::AiffAudioFormat().getFormatName())
        return;

    const auto numChannels = (int) reader->numChannels;
    bytesPerFrame = numChannels * (int) reader->bitsPerSample / 8;
    if (bytesPerFrame <= 0)
        return;

    // Reading the first frame makes the reader seek to it: that is where
    // the audio starts.
    std::vector<int> frame ((size_t) numChannels);
    std::vector<int*> channels ((size_t) numChannels + 1, nullptr);
    for (int c = 0; c < numChannels; ++c)
        channels[(size_t) c] = frame.data() + c;

    reader->lengthInSamples = juce::jmax (declared, (juce::int64) 1);
    reader->read (channels.data(), numChannels, 0, 1, false);
    reader->lengthInSamples = declared;
    dataStart = inputStream->lastSeek();
    inputStream->rearm();

    const auto available = juce::jmax ((juce::int64) 0, inputSize - dataStart);
    const auto framesThere = available / bytesPerFrame;

    if (declared < 0 || declared > framesThere)
        limitTo (framesThere);
    else if (declared == 0 && framesThere > 0)
    {
        // Bytes after an empty data chunk can be another chunk (fine) or
        // the audio of a recording whose header was never finished.
        char header[8] {};
        inputStream->setPosition (dataStart);
        const auto isChunk = inputStream->read (header, 8) == 8
            && std::all_of (header, header + 4, [] (char c) { return c >= 0x20 && c < 0x7f; });
        inputStream->rearm();
        if (! isChunk)
            lengthWarning = "warning: '" + options.inputPath + "' declares no audio, yet " + juce::String (available)
                + " bytes follow its header (an unfinished recording?); read 0 frames";
    }
}

bool RenderJob::openSideFile (AtomicFile& file, const juce::String& argument, const juce::String& what)
{
    juce::String error;
    if (! file.open (argument, error))
        return fail ("cannot write " + what + " '" + argument + "': " + error) == 0;

    if (file.stalePartialsRemoved() > 0)
        note ("removed " + plural (file.stalePartialsRemoved(), "unfinished file", "unfinished files")
              + " of '" + argument + "' left by a run that was stopped");
    return true;
}

bool RenderJob::writeFileAtomically (const juce::String& argument, const void* data, size_t size, const juce::String& what)
{
    AtomicFile file;
    juce::String error;
    if (! openSideFile (file, argument, what))
        return false;
    if (! file.writeAll (data, size, error))
        return fail ("cannot write " + what + " '" + argument + "': " + error) == 0;
    return true;
}

bool RenderJob::writeSettings (TessaroAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    // A name ending in .vstpreset asks for the file a DAW loads as a preset
    // of the plug-in; any other name gets the state block itself.
    if (VstPreset::isPresetName (options.saveSettingsPath))
        block = VstPreset::make (block.getData(), block.getSize());

    return writeFileAtomically (options.saveSettingsPath, block.getData(), block.getSize(), "settings file");
}

bool RenderJob::writeResponse (TessaroAudioProcessor& processor)
{
    const auto response = processor.getCombinedResponse();
    const auto& frequencies = processor.getFrequencies();

    juce::String csv ("frequency_hz,gain_db\n");
    for (size_t i = 0; i < response.size(); ++i)
    {
        char row[64];
        std::snprintf (row, sizeof (row), "%.4f,%.6f\n", frequencies[i], 20.0 * std::log10 (response[i]));
        csv += row;
    }

    if (options.responsePath == "-")
    {
        std::fputs (csv.toRawUTF8(), stdout);
        std::fflush (stdout);
        return true;
    }

    const auto utf8 = csv.toStdString();
    return writeFileAtomically (options.responsePath, utf8.data(), utf8.size(), "response file");
}

bool RenderJob::writePlot (TessaroAudioProcessor& processor)
{
    // The editor's graph field with its labels, on the window's
    // light grey so that the black frequency labels show.
    constexpr float margin = ResponseGraphPainter::margin;
    const auto field = ResponseGraphPainter::plotField();
    juce::Image image (juce::Image::ARGB, (int) (field.getWidth() + 2 * margin), (int) (field.getBottom() + 20.0f + margin), true);

    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (velmoor::juce_misc::palette::lightGrey));
        g.setFont (juce::Font (14.0f));
        juce::Path path;
        ResponseGraphPainter::paint (g, processor, field, path);
    }

    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return fail ("cannot encode the plot") == 0;

    return writeFileAtomically (options.plotPath, png.getData(), png.getDataSize(), "plot");
}

bool RenderJob::writeSpectrum (AtomicFile& file, const std::vector<double>& before, const std::vector<double>& after)
{
    const auto image = drawSpectra (before, after, reader->sampleRate,
                                    "before: " + juce::File (fileFromArgument (options.inputPath)).getFileName(),
                                    "after: " + juce::File (fileFromArgument (options.outputPath)).getFileName());

    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (image, png))
        return fail ("cannot encode the spectrum") == 0;

    juce::String error;
    if (! file.write (png.getData(), png.getDataSize(), error))
        return fail ("cannot write spectrum '" + options.spectrumPath + "': " + error) == 0;
    return true;
}

int RenderJob::outputBitDepth()
{
    const auto bitDepth = (int) reader->bitsPerSample;
    const auto possible = handler->getFormat().getPossibleBitDepths();
    if (possible.isEmpty() || possible.contains (bitDepth))
        return bitDepth;

    const auto chosen = possible[possible.size() - 1];
    note (handler->getFormat().getFormatName() + " cannot store " + juce::String (bitDepth) + "-bit samples; writing "
          + juce::String (chosen) + "-bit");
    depthChanged = true;
    return chosen;
}

bool RenderJob::startOutput (AtomicFile& file, const OutputHandler::Layout& layout)
{
    juce::String error;
    if (! file.open (options.outputPath, error))
        return fail (error) == 0;

    if (file.stalePartialsRemoved() > 0)
        note ("removed " + plural (file.stalePartialsRemoved(), "unfinished file", "unfinished files")
              + " of '" + options.outputPath + "' left by a run that was stopped");

    // Finding the metadata moves the input's position, while the readers of
    // compressed formats go on reading from wherever the stream stands: the
    // position is put back once the handler has looked.
    const auto readerPosition = inputStream->getPosition();
    handler->takeMetadata ({ *reader, *inputStream, inputSize, options.inputPath, options.outputPath, settingsInForce, options.md5 }, layout,
                           [this] (const juce::String& remark) { note (remark); });
    inputStream->setPosition (readerPosition);
    inputStream->rearm();

    // Only a WAV or AIFF recording's length is certain before it is read
    // (it is limited to the frames the file holds); a FLAC or Ogg header
    // can claim anything.
    const auto lengthIsCertain = bytesPerFrame > 0;
    if (const auto reason = lengthIsCertain ? handler->cannotHold (layout, reader->lengthInSamples) : juce::String(); reason.isNotEmpty())
        return fail ("cannot write '" + options.outputPath + "': " + reason) == 0;

    auto& format = handler->getFormat();
    if (! handler->begin (file, layout))
        return fail (format.getFormatName() + " cannot store " + plural (layout.numChannels, "channel", "channels") + " at "
                     + juce::String (layout.rate) + " Hz")
            == 0;

    if (options.md5 && format.getFormatName() != juce::WavAudioFormat().getFormatName())
        note ("--md5 adds an MD5 chunk to WAV results only; '" + options.outputPath + "' gets none");

    // Same depth, other kind of number: say so, as for any other conversion.
    if (! depthChanged && ! format.isCompressed() && handler->isFloatingPoint() != reader->usesFloatingPointData)
        note (format.getFormatName() + " stores " + juce::String (layout.bitDepth) + "-bit samples as "
              + (handler->isFloatingPoint() ? "floating point; writing 32-bit float" : "integers; writing " + juce::String (layout.bitDepth) + "-bit integer"));
    return true;
}

RenderJob::Outcome RenderJob::streamAudio (int bitDepth)
{
    const auto numChannels = (int) reader->numChannels;
    const auto blockSize = options.blockSize;
    const auto rate = reader->sampleRate;

    // A host runs one instance of a mono effect per channel of a wider track.
    std::vector<std::unique_ptr<TessaroAudioProcessor>> processors;
    for (int c = 0; c < numChannels; ++c)
    {
        processors.push_back (std::make_unique<TessaroAudioProcessor>());
        configure (*processors.back());
        processors.back()->prepareToPlay (rate, blockSize);
    }

    // Decoding, processing and encoding each run on a thread of their own.
    // Chunks hold whole host blocks, so the block boundaries are those of a
    // host playing the file from its start. Wide files get shorter chunks,
    // so memory stays small whatever the channel count.
    const auto samplesWanted = juce::jlimit (1024, samplesPerChunk, samplesPerChunk * 2 / numChannels);
    const auto chunkSamples = juce::jmax (1, samplesWanted / blockSize) * blockSize;
    ChunkPipeline pipeline (chunksInFlight, numChannels, chunkSamples);

    // The long-term spectra, before and after, when asked for. Each is fed
    // by one thread: the input's by the reader, the output's by the writer.
    if (options.spectrumPath.isNotEmpty())
    {
        spectrumIn = std::make_unique<LongTermSpectrum> (numChannels);
        spectrumOut = std::make_unique<LongTermSpectrum> (numChannels);
    }

    // The bookkeeping around the audio runs on the reading and writing
    // threads, so that the processing thread, the slowest of the three, does
    // nothing but process.
    Flow flow { pipeline, reader->lengthInSamples };
    std::thread reading, writing;
    try
    {
        reading = std::thread ([&] { readChunks (flow); });
        writing = std::thread ([&] { writeChunks (flow, bitDepth < 32); });
    }
    catch (const std::system_error& e)
    {
        // The system will not start them (a limit of processes reached):
        // the render fails with the reason, nothing written.
        pipeline.cancel();
        if (reading.joinable())
            reading.join();
        flow.result.threadsFailed = e.code().message();
        return flow.result;
    }

    flow.result.nonFiniteOut = process (pipeline, processors, flow.writeFailed);

    if (flow.writeFailed)
        pipeline.cancel();   // stop reading; what is queued is dropped
    pipeline.finish (ChunkPipeline::processed);
    reading.join();
    writing.join();

    flow.result.readFailed = flow.readFailed;
    flow.result.writeFailed = flow.writeFailed;
    flow.result.failedAt = flow.failedAt;
    flow.result.framesRead = flow.framesRead;
    return flow.result;
}

void RenderJob::readChunks (Flow& flow)
{
    auto& pipeline = flow.pipeline;
    const auto length = flow.length;
    const auto numChannels = (int) reader->numChannels;
    bool flacEnded = false;

    for (juce::int64 position = 0; position < length;)
    {
        auto* chunk = pipeline.take (ChunkPipeline::freeChunks);
        if (chunk == nullptr)
            return;

        chunk->position = position;
        chunk->numSamples = (int) juce::jmin ((juce::int64) chunk->audio.getNumSamples(), length - position);

        if (! reader->read (&chunk->audio, 0, chunk->numSamples, position, true, true) || inputStream->failed())
        {
            flow.failedAt = position;
            flow.readFailed = true;
            break;
        }

        // A FLAC decoder that runs out of frames is handed silence, as
        // far as the stream information claims: the audio ends where
        // the frames do.
        if (flacInput != nullptr && flacInput->endReached() && flacInput->samplesDecoded() < position + chunk->numSamples)
        {
            chunk->numSamples = (int) juce::jmax ((juce::int64) 0, flacInput->samplesDecoded() - position);
            lengthWarning = "warning: '" + options.inputPath + "' holds less audio than its header claims: read "
                + plural (position + chunk->numSamples, "frame", "frames") + " of " + juce::String (length);
            flacEnded = true;
        }

        // The file ended before the frames it was measured to hold (it
        // was cut while being read): keep only what was really read.
        const auto end = inputStream->endReachedAt();
        if (dataStart >= 0 && end >= 0)
        {
            const auto there = juce::jlimit ((juce::int64) 0, (juce::int64) chunk->numSamples, (end - dataStart) / bytesPerFrame - position);
            chunk->numSamples = (int) there;
            flow.result.endedEarly = true;
        }

        // The processor is never handed a sample that is not a number: a
        // NaN would spread through its filters and on into every later one.
        for (int c = 0; c < numChannels; ++c)
            flow.result.nonFiniteIn += zeroNonFiniteSamples (chunk->audio.getWritePointer (c), chunk->numSamples);

        if (spectrumIn != nullptr)
            for (int c = 0; c < numChannels; ++c)
                spectrumIn->push (c, chunk->audio.getReadPointer (c), chunk->numSamples);

        position += chunk->numSamples;
        flow.framesRead = position;

        pipeline.put (*chunk, chunk->numSamples > 0 ? ChunkPipeline::filled : ChunkPipeline::freeChunks);

        if (flow.result.endedEarly || flacEnded)
            break;
    }
    pipeline.finish (ChunkPipeline::filled);
}

void RenderJob::writeChunks (Flow& flow, bool clippingPossible)
{
    auto& pipeline = flow.pipeline;
    const auto numChannels = (int) reader->numChannels;
    const auto& sources = handler->channelSources();
    std::vector<const float*> inOutputOrder (sources.size());

    while (auto* chunk = pipeline.take (ChunkPipeline::processed))
    {
        if (clippingPossible)
            for (int c = 0; c < numChannels; ++c)
                flow.result.peak = juce::jmax (flow.result.peak, chunk->audio.getMagnitude (c, 0, chunk->numSamples));

        if (spectrumOut != nullptr)
            for (int c = 0; c < numChannels; ++c)
                spectrumOut->push (c, chunk->audio.getReadPointer (c), chunk->numSamples);

        auto* const* channels = chunk->audio.getArrayOfReadPointers();
        for (size_t c = 0; c < sources.size(); ++c)
            inOutputOrder[c] = channels[sources[c]];
        if (! sources.empty())
            channels = inOutputOrder.data();

        if (! flow.writeFailed && ! handler->write (channels, chunk->numSamples))
            flow.writeFailed = true;
        pipeline.put (*chunk, ChunkPipeline::freeChunks);
    }
}

juce::int64 RenderJob::process (ChunkPipeline& pipeline, std::vector<std::unique_ptr<TessaroAudioProcessor>>& processors,
                                const std::atomic<bool>& writeFailed)
{
    const auto numChannels = (int) processors.size();
    const auto blockSize = options.blockSize;
    const auto length = reader->lengthInSamples;
    const auto showProgress = ! options.quiet && Terminal::stderrIsTerminal()
        && (double) length / reader->sampleRate > progressMinimumSeconds;
    int lastPercent = -1;

    // Each channel's blocks in order, the channels spread over the cores.
    ChunkPipeline::Chunk* processing = nullptr;
    std::vector<juce::int64> nonFiniteOutPerWorker ((size_t) ChannelWorkers::countFor (numChannels), 0);
    ChannelWorkers workers (ChannelWorkers::countFor (numChannels), [&] (int worker, int numWorkers) {
        juce::MidiBuffer noMidi;
        const auto count = processing->numSamples;

        for (int c = worker; c < numChannels; c += numWorkers)
        {
            for (int start = 0; start < count; start += blockSize)
            {
                const auto n = juce::jmin (blockSize, count - start);
                juce::AudioBuffer<float> block (processing->audio.getArrayOfWritePointers() + c, 1, start, n);
                auto& processor = *processors[(size_t) c];
                const auto overflowedBefore = processor.getOverflowedSampleCount();
                processor.processBlock (block, noMidi);

                // Finite input can still overflow the filters (samples near
                // the float limit). The processor writes such samples as
                // silence and starts its filters afresh; they are counted
                // for the warning.
                nonFiniteOutPerWorker[(size_t) worker] += processor.getOverflowedSampleCount() - overflowedBefore;
            }
        }
    });

    while (auto* chunk = pipeline.take (ChunkPipeline::filled))
    {
        if (writeFailed)
            break;

        processing = chunk;
        workers.run();

        const auto done = chunk->position + chunk->numSamples;
        pipeline.put (*chunk, ChunkPipeline::processed);

        if (showProgress)
        {
            const auto percent = (int) (100 * done / length);
            if (percent != lastPercent)
            {
                lastPercent = percent;
                std::fprintf (stderr, "\r[%-50s] %3d%%", juce::String::repeatedString ("#", percent / 2).toRawUTF8(), percent);
                std::fflush (stderr);
            }
        }
    }

    if (showProgress)
        std::fputc ('\n', stderr);

    juce::int64 nonFiniteOut = 0;
    for (auto count : nonFiniteOutPerWorker)
        nonFiniteOut += count;
    return nonFiniteOut;
}

bool RenderJob::renderAudio()
{
    const OutputHandler::Layout layout { reader->sampleRate, (int) reader->numChannels, outputBitDepth() };

    // The spectrum's file is made first, and filled before the result is
    // moved into place: a spectrum that cannot be written fails the render
    // while the file it would replace is still as it was.
    AtomicFile spectrumFile;
    juce::String error;
    if (options.spectrumPath.isNotEmpty() && ! openSideFile (spectrumFile, options.spectrumPath, "spectrum"))
        return false;

    AtomicFile file;
    if (! startOutput (file, layout))
        return false;

    const auto result = streamAudio (layout.bitDepth);

    if (result.threadsFailed.isNotEmpty())
        return fail ("cannot start the render's threads: " + result.threadsFailed) == 0;
    if (result.readFailed)
        return fail ("reading '" + options.inputPath + "' failed at sample " + juce::String (result.failedAt)) == 0;
    if (result.writeFailed && handler->formatLimitReached().isNotEmpty())
        return fail ("cannot write '" + options.outputPath + "': " + handler->formatLimitReached()) == 0;
    if (result.writeFailed || ! handler->finish())
        return fail ("writing '" + options.outputPath + "' failed (disk full?)") == 0;

    if (spectrumIn != nullptr && ! writeSpectrum (spectrumFile, spectrumIn->averagePower(), spectrumOut->averagePower()))
        return false;

    if (! file.commit (error, RunReport::keepsExisting()))
        return fail ("cannot write '" + options.outputPath + "': " + error) == 0;

    if (spectrumIn != nullptr && ! spectrumFile.commit (error))
        return fail ("cannot write spectrum '" + options.spectrumPath + "': " + error) == 0;

    reportWarnings (result, layout.bitDepth);
    note ("wrote '" + options.outputPath + "'");
    return true;
}

void RenderJob::reportWarnings (const Outcome& result, int bitDepth) const
{
    if (lengthWarning.isNotEmpty())
        note (lengthWarning);
    for (const auto& warning : chunkWarnings)
        note (warning);
    if (result.endedEarly)
        note ("warning: '" + options.inputPath + "' ended early while it was read: read " + plural (result.framesRead, "frame", "frames")
              + " of " + juce::String (reader->lengthInSamples));
    for (const auto& warning : handler->warnings (options.inputPath))
        note (warning);
    if (result.nonFiniteIn > 0)
        note ("warning: " + plural (result.nonFiniteIn, "input sample was", "input samples were")
              + " not finite (NaN or infinite) and processed as silence");
    if (result.nonFiniteOut > 0)
        note ("warning: " + plural (result.nonFiniteOut, "output sample", "output samples")
              + " overflowed and were written as silence");

    if (result.peak > 1.0f && bitDepth < 32)
        note ("warning: the result peaks at " + juce::String (juce::Decibels::gainToDecibels (result.peak), 1)
              + " dBFS and was clipped; write a 32-bit WAV to keep the peaks");
}
