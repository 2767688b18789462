/*
 * Holds the single registration slot of the sound service; the destructor empties it too, so the
 * slot is null once a manager has been destroyed.
 */
#include "sound/SoundManagerInterface.h"

#include "core/Debug.h"

namespace se
{
const SoundHandle SoundHandle::INVALID;

SoundManagerInterface* SoundManagerInterface::s_instance = nullptr;

SoundManagerInterface::~SoundManagerInterface()
{
    s_instance = nullptr;
}

void SoundManagerInterface::SetInstance(SoundManagerInterface* p)
{
    if (p)
    {
        dbAssert(s_instance == NULL);
        s_instance = p;
    }
    else
    {
        dbAssert(s_instance != NULL);
        s_instance = nullptr;
    }
}
} // namespace se
