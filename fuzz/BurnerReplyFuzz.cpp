// Messages the tools read from the burner's pipe, of any content: the first four bytes are the type,
// the rest the body. Reading never fails badly; a message that is accepted writes back to the same
// bytes.
#include "FuzzAssert.h"
#include "pipeline/BurnerProtocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAssert::Install();
    if (size < 4 || size > 64 * 1024)
        return 0;
    u32 type = 0;
    memcpy(&type, data, 4);
    BurnerProtocol::Reply reply;
    std::string error;
    const bool accepted = BurnerProtocol::ReadReply(type, data + 4, u32(size - 4), reply, error);
    if (!accepted)
    {
        if (error.empty() || !reply.messages.empty())
        {
            fprintf(stderr, "a refused message must say why and give nothing\n");
            abort();
        }
        return 0;
    }
    BurnerProtocol::Bytes again;
    if (type == BurnerProtocol::MSG_Result)
        again = BurnerProtocol::MakeResult(reply.result, reply.success, reply.messages);
    else if (type == BurnerProtocol::MSG_Progress || type == BurnerProtocol::MSG_Error)
        again = BurnerProtocol::MakeMessageList(type, reply.messages);
    else
        return 0;
    if (again.size() != size || memcmp(again.data(), data, size) != 0)
    {
        fprintf(stderr, "an accepted message does not write back to its bytes\n");
        abort();
    }
    return 0;
}
