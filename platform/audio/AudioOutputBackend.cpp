#include "platform/audio/AudioOutputBackend.h"

#include "platform/audio/FAudioOutputBackend.h"
#include "platform/os/ProcessWide.h"

namespace DirectX {

std::shared_ptr<AudioOutputBackend> AudioOutputBackend::create() {
    if (auto replaced = korvel::os::ProcessWide<AudioOutputBackend>::replacement()) {
        return replaced;
    }
    return std::make_shared<FAudioOutputBackend>();
}

}  // namespace DirectX
