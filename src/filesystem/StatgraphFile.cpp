#include "filesystem/StatgraphFile.h"

#include "filesystem/FileSystemText.h"
#include "platform/Time.h"

#include <cstdarg>

StatgraphFile::StatgraphFile()
{
    m_line[0] = 0;
}

StatgraphFile::~StatgraphFile()
{
    if (m_columns.empty() || !m_log.IsOpen())
        return;
    m_lineLength = 0;
    m_line[0] = 0;
    Append("time,");
    for (const std::string& column : m_columns)
        Append("%s,", column.c_str());
    m_log.Write(m_line);
}

bool StatgraphFile::Append(const char* format, ...)
{
    const u32 room = LineSize - m_lineLength;
    va_list args;
    va_start(args, format);
    int n = fsdetail::FormatV(m_line + m_lineLength, room, format, args);
    va_end(args);
    if (n < 0 || u32(n) >= room)
    {
        m_line[m_lineLength] = 0;
        return false;
    }
    m_lineLength += u32(n);
    return true;
}

void StatgraphFile::Write(const StatGraph::ChannelHandle* first, const StatGraph::ChannelHandle* last, bool)
{
    if (!m_log.IsOpen())
    {
        // A file that could not be made once is not tried again every frame.
        if (m_openFailed || !m_log.OpenNumbered("statgraph", ".txt", true, false))
        {
            m_openFailed = true;
            return;
        }
    }
    const size_t count = size_t(last - first);
    m_written.assign(count, false);
    m_lineLength = 0;
    m_line[0] = 0;
    // A row that would not fit its line is cut at the last whole field.
    bool room = Append("%.3f,", f64(Plat::GetTimeMs()) / 1000.0);

    for (const std::string& column : m_columns)
    {
        const StatGraph::ChannelHandle* found = first;
        while (found != last && found->channel->name != column)
            ++found;
        if (found == last || !found->channel->enabled)
        {
            room = room && Append(",");
            continue;
        }
        m_written[size_t(found - first)] = true;
        room = room && Append("%3.3f,", f64(StatGraph::GetLastSample(*found)));
    }
    for (size_t i = 0; i < count && room && m_columns.size() < MaxColumns; ++i)
    {
        const StatGraph::Channel& channel = *first[i].channel;
        if (!channel.enabled || m_written[i])
            continue;
        // A column is added only with its value, so the header never names more than the rows hold.
        if (!Append("%3.3f,", f64(StatGraph::GetLastSample(first[i]))))
            break;
        m_columns.push_back(channel.name);
        m_written[i] = true;
    }
    if (!m_columns.empty())
        m_log.Write(m_line);
}
