#pragma once
// What every program of the engine libraries does before anything else and undoes at its end: the
// run options read (command line and runoptions.cfg), the loaders of models, shaders and textures
// installed, the "raTexture" library registered for every configuration that binds it, and with
// "invleaks" the Inventory's leaks written to the leak file of the log folder.
class EngineStartup
{
public:
    // toolsMode sets the tools switch, so that assets load from their tools' forms.
    explicit EngineStartup(bool toolsMode);
    ~EngineStartup();
    EngineStartup(const EngineStartup&) = delete;
    EngineStartup& operator=(const EngineStartup&) = delete;
};
