// The shipped burner never fails on purpose: every answer lets it go on as it is.
#include "BurnerFaults.h"

std::optional<int> BurnerFaults::Start()
{
    return std::nullopt;
}

std::optional<int> BurnerFaults::AfterSetup(NamedPipe&)
{
    return std::nullopt;
}

std::optional<int> BurnerFaults::AfterRequest(NamedPipe&)
{
    return std::nullopt;
}

void BurnerFaults::CheckRequest(BurnMessageList&) {}

std::optional<int> BurnerFaults::BeforeFile(NamedPipe&, unsigned long, const std::filesystem::path&)
{
    return std::nullopt;
}

BurnerProtocol::Bytes BurnerFaults::Progress(BurnerProtocol::Bytes progress)
{
    return progress;
}

void BurnerFaults::AfterProgress() {}

void BurnerFaults::Result(u32&, bool&) {}

void BurnerFaults::AfterResult() {}
