// maxscript: calls a registered MAXScript primitive with arguments from the command line and
// prints what it wrote to the listener and the value it returned.
#include "max/MaxScript.h"
#include "max/Plugin.h"
#include "modelfiles/EngineStartup.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs("usage: maxscript NAME ARG...\n"
                   "  ARG: true, false, undefined, a number, \"text\", #(ARG, ...) or any other text\n",
                   stderr);
        return 2;
    }
    const EngineStartup startup(false);
    // Loading the plug-ins runs their start-up as 3ds Max does; their commands register then.
    Interface host;
    PluginHost plugins;
    plugins.LoadAll();
    for (const std::string& note : plugins.Notes())
        std::fprintf(stderr, "maxscript: %s\n", note.c_str());

    Primitive* primitive = Primitive::Find(argv[1]);
    if (!primitive)
    {
        std::fprintf(stderr, "maxscript: no primitive named '%s' is registered\n", argv[1]);
        return 1;
    }
    std::vector<Value*> args;
    std::vector<std::unique_ptr<ValueLocal<>>> keep;
    for (int i = 2; i < argc; ++i)
    {
        std::string error;
        Value* v = ParseScriptArgument(argv[i], error);
        if (!v)
        {
            std::fprintf(stderr, "maxscript: argument %d: %s\n", i - 1, error.c_str());
            return 2;
        }
        keep.push_back(std::make_unique<ValueLocal<>>(v));
        args.push_back(v);
    }

    int status = 0;
    std::string result;
    try
    {
        ValueLocal<> value(primitive->apply(args.empty() ? nullptr : args.data(), int(args.size())));
        result = PrintValue(value.Get());
    }
    catch (const MAXScriptException& e)
    {
        mprintf("%s\n", e.Message().c_str());
        status = 1;
    }
    catch (const std::exception& e)
    {
        mprintf("-- Runtime error: %s\n", e.what());
        status = 1;
    }
    std::fputs(ListenerText().c_str(), stdout);
    if (status == 0)
        std::printf("%s\n", result.c_str());
    return status;
}
