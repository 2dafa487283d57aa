#pragma once

#include <memory>
#include <string>

namespace test
{
    /** The plug-in's VST3 build, loaded as a host loads it: the module's
        entry points, its factory, a component and its controller, connected
        to each other. The framework here is built without its own VST3
        hosting, so this talks to the plug-in through the VST3 SDK's
        interfaces that the framework ships, and saves and loads presets
        with the SDK's PresetFile, which is what the framework's VST3
        hosting calls for a preset file too. Bytes are kept in strings, as
        the tests' other file builders keep them. */
    class Vst3Host
    {
    public:
        explicit Vst3Host (const std::string& modulePath);
        ~Vst3Host();

        Vst3Host (const Vst3Host&) = delete;
        Vst3Host& operator= (const Vst3Host&) = delete;

        /** Empty when the plug-in was loaded; what failed otherwise. */
        const std::string& error() const noexcept { return whyNot; }

        /** The component's class ID as the factory reports it, in the
            string form Steinberg's FUID writes into presets. */
        std::string componentClassId() const;

        /** IComponent::setState and getState, as a host restores and saves
            a session. */
        bool setComponentState (const std::string& bytes);
        std::string componentState();

        /** PresetFile::savePreset and loadPreset, as a host saves and loads
            a preset file of the plug-in. */
        std::string savePreset();
        bool loadPreset (const std::string& bytes);

    private:
        struct Plugin;
        std::unique_ptr<Plugin> plugin;
        std::string whyNot;
    };
}
