// The parts of the VST3 SDK (shipped inside the framework) that Vst3Host
// needs: the interface IDs, the memory stream and the preset file, with
// what they build on. The framework compiles the same files for its own
// VST3 hosting (juce_VST3Headers.h), which this build does not switch on.

#include <base/source/baseiids.cpp>
#include <base/source/fbuffer.cpp>
#include <base/source/fdebug.cpp>
#include <base/source/fobject.cpp>
#include <base/source/fstring.cpp>
#include <base/source/updatehandler.cpp>
#include <base/thread/source/flock.cpp>
#include <pluginterfaces/base/conststringtable.cpp>
#include <pluginterfaces/base/coreiids.cpp>
#include <pluginterfaces/base/funknown.cpp>
#include <public.sdk/source/common/memorystream.cpp>
#include <public.sdk/source/vst/vstinitiids.cpp>
#include <public.sdk/source/vst/vstpresetfile.cpp>
