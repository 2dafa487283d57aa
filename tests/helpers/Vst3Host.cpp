/*
 * Loads a VST3 module with dlopen, runs its entry point, picks the audio effect and controller
 * classes from its factory, creates and initialises both, and connects them through their
 * connection points. Any failure ends the constructor early with a reason in whyNot, and Plugin's
 * destructor undoes the steps that did succeed, in reverse order. The state and preset methods
 * wrap byte strings in SDK memory streams and hand them to the component or to PresetFile; they
 * dereference component (and, for presets, controller) unchecked, so they need a host whose
 * error() is empty.
 */
#include "helpers/Vst3Host.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>

#include <cstring>
#include <dlfcn.h>

namespace test
{
    using namespace Steinberg;

    // Each pointer is non-null only once its step has succeeded, which is what lets the destructor
    // tear down a partly built plug-in.
    struct Vst3Host::Plugin
    {
        void* module = nullptr;
        IPluginFactory* factory = nullptr;
        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
        TUID componentClass {};

        ~Plugin()
        {
            // Disconnects both directions, and only when both points were obtained, before either
            // point is released.
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }

            for (auto* point : { componentPoint, controllerPoint })
                if (point != nullptr)
                    point->release();

            // The controller is terminated and released before the component, the reverse of the
            // order they were created in.
            if (controller != nullptr)
            {
                controller->terminate();
                controller->release();
            }

            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }

            if (factory != nullptr)
                factory->release();

            // The module stays mapped, as hosts keep a plug-in's module once
            // loaded: its static objects are torn down when the process ends.
            if (module != nullptr)
                if (auto* exit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")))
                    exit();
        }
    };

    Vst3Host::Vst3Host (const std::string& modulePath) : plugin (std::make_unique<Plugin>())
    {
        auto& p = *plugin;
        // RTLD_NOW resolves every symbol now, so a module with unresolved symbols fails here;
        // RTLD_LOCAL keeps its symbols out of the global namespace.
        p.module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (p.module == nullptr)
        {
            whyNot = std::string ("cannot load the module: ") + dlerror();
            return;
        }

        // Linux hosts call ModuleEntry with the module's handle before
        // anything else, and ModuleExit when they are done with it.
        auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (p.module, "ModuleEntry"));
        auto* getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (p.module, "GetPluginFactory"));

        // Short-circuiting keeps the order: the entry point must return true before
        // GetPluginFactory is called, and the factory is stored inside the condition so the
        // destructor releases it.
        if (entry == nullptr || getFactory == nullptr || ! entry (p.module) || (p.factory = getFactory()) == nullptr)
        {
            whyNot = "the module has no VST3 entry points";
            return;
        }

        TUID controllerClass {};
        bool found = false;

        // When a category appears more than once, the last class listed of it is the one used.
        for (int32 i = 0; i < p.factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (p.factory->getClassInfo (i, &info) != kResultOk)
                continue;

            if (std::string (info.category) == kVstAudioEffectClass)
            {
                std::memcpy (p.componentClass, info.cid, sizeof (TUID));
                found = true;
            }
            else if (std::string (info.category) == kVstComponentControllerClass)
            {
                std::memcpy (controllerClass, info.cid, sizeof (TUID));
            }
        }

        // If initialize fails, component is already set, so the destructor still terminates and
        // releases it.
        if (! found
            || p.factory->createInstance (p.componentClass, Vst::IComponent::iid, reinterpret_cast<void**> (&p.component)) != kResultOk
            || p.component->initialize (nullptr) != kResultOk)
        {
            whyNot = "the factory makes no audio component";
            return;
        }

        if (p.factory->createInstance (controllerClass, Vst::IEditController::iid, reinterpret_cast<void**> (&p.controller)) != kResultOk
            || p.controller->initialize (nullptr) != kResultOk)
        {
            whyNot = "the factory makes no edit controller";
            return;
        }

        // Hosts connect the two halves, through which the framework's
        // controller finds its processor.
        if (p.component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&p.componentPoint)) != kResultOk
            || p.controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&p.controllerPoint)) != kResultOk
            || p.componentPoint->connect (p.controllerPoint) != kResultOk || p.controllerPoint->connect (p.componentPoint) != kResultOk)
        {
            whyNot = "the component and its controller do not connect";
        }
    }

    Vst3Host::~Vst3Host() = default;

    std::string Vst3Host::componentClassId() const
    {
        // 32 hex digits of the 16-byte ID plus the terminating null.
        char text[33] {};
        FUID::fromTUID (plugin->componentClass).toString (text);
        return text;
    }

    bool Vst3Host::setComponentState (const std::string& bytes)
    {
        // The copy gives MemoryStream a writable buffer that outlives the stream, which is
        // released before the copy goes out of scope.
        std::string copy (bytes);
        auto* stream = new MemoryStream (copy.data(), (TSize) copy.size());
        const auto result = plugin->component->setState (stream);
        // Drops the reference the stream was created with, destroying it.
        stream->release();
        return result == kResultOk;
    }

    std::string Vst3Host::componentState()
    {
        auto* stream = new MemoryStream();
        std::string bytes;

        // A failed getState yields an empty string, the same as an empty state.
        if (plugin->component->getState (stream) == kResultOk)
            bytes.assign (stream->getData(), (size_t) stream->getSize());

        stream->release();
        return bytes;
    }

    std::string Vst3Host::savePreset()
    {
        auto* stream = new MemoryStream();
        std::string bytes;

        // Writes the class ID with the component's and controller's states into the stream; on
        // failure the result is empty.
        if (Vst::PresetFile::savePreset (stream, FUID::fromTUID (plugin->componentClass), plugin->component, plugin->controller))
            bytes.assign (stream->getData(), (size_t) stream->getSize());

        stream->release();
        return bytes;
    }

    bool Vst3Host::loadPreset (const std::string& bytes)
    {
        std::string copy (bytes);
        auto* stream = new MemoryStream (copy.data(), (TSize) copy.size());
        // The preset is read against componentClass, so a preset naming another class is expected
        // to fail to load.
        const auto loaded = Vst::PresetFile::loadPreset (stream, FUID::fromTUID (plugin->componentClass), plugin->component, plugin->controller);
        stream->release();
        return loaded;
    }
}
