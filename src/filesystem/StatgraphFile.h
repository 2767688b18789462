#pragma once
// The statistics sink that writes comma-separated rows to "statgraph.txt" (numbered when taken) in
// the log folder of the run: one row per frame of the seconds since start and the latest sample of
// every enabled channel. Columns appear as channels are first seen enabled, so the header line
// "time,<names>," is written last, when the sink is destroyed.
#include "filesystem/LogFile.h"
#include "filesystem/StatGraph.h"

#include <string>
#include <vector>

class StatgraphFile : public StatGraph::Sink
{
public:
    static constexpr u32 MaxColumns = 128;
    static constexpr u32 LineSize = 4096;

    StatgraphFile();
    ~StatgraphFile() override;

    void Write(const StatGraph::ChannelHandle* first, const StatGraph::ChannelHandle* last,
               bool enabled) override;

    u32 GetColumnCount() const { return u32(m_columns.size()); }

private:
    // Appends formatted text when it fits the line whole; false (line unchanged) otherwise.
    bool Append(const char* format, ...) __attribute__((format(printf, 2, 3)));

    LogFile m_log;
    bool m_openFailed = false;
    std::vector<std::string> m_columns;
    char m_line[LineSize];
    u32 m_lineLength = 0;
    std::vector<bool> m_written;
};
