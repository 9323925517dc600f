// The steady loop against the in-process runtime, with receivers connected that a thread
// drains as a host's render and audio threads would: it captures each video and audio frame
// and frees it. The runtime lends each frame to the receivers (they ask for the format sent),
// and copies it into memory they share for those that have not taken it out when the next
// comes, so the counts of this program include the runtime's own allocations on both sides. While
// the loop warms up, nothing is taken: every queue reaches its bound, the deepest it can be.

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/ndi/sending/SteadyLoop.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace steady_loop {

namespace {

class DrainedReceivers : public Receivers {
public:
    DrainedReceivers(const ndi_runtime_test::SenderInfo& sender, int count) {
        for (int i = 0; i < count; ++i) {
            NDIlib_recv_create_v3_t settings;
            settings.source_to_connect_to.p_ndi_name = sender.fullName.c_str();
            settings.source_to_connect_to.p_url_address = sender.urlAddress.c_str();
            settings.color_format = NDIlib_recv_color_format_BGRX_BGRA;
            instances.push_back(NDIlib_recv_create_v3(&settings));
        }
    }

    void startTaking() override {
        drainer = std::thread([this] { drain(); });
    }

    bool connected() const {
        for (NDIlib_recv_instance_t instance : instances) {
            if (instance == nullptr || NDIlib_recv_get_no_connections(instance) < 1) {
                return false;
            }
        }
        return true;
    }

    ~DrainedReceivers() override {
        running = false;
        if (drainer.joinable()) {
            drainer.join();
        }
        for (NDIlib_recv_instance_t instance : instances) {
            NDIlib_recv_destroy(instance);
        }
    }

private:
    void drain() {
        NDIlib_video_frame_v2_t video;
        NDIlib_audio_frame_v2_t audio;
        while (running) {
            bool any = false;
            for (NDIlib_recv_instance_t instance : instances) {
                if (NDIlib_recv_capture_v2(instance, &video, nullptr, nullptr, 0) ==
                    NDIlib_frame_type_video) {
                    NDIlib_recv_free_video_v2(instance, &video);
                    any = true;
                }
                if (NDIlib_recv_capture_v2(instance, nullptr, &audio, nullptr, 0) ==
                    NDIlib_frame_type_audio) {
                    NDIlib_recv_free_audio_v2(instance, &audio);
                    any = true;
                }
            }
            if (!any) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

    std::vector<NDIlib_recv_instance_t> instances;
    std::atomic<bool> running{true};
    std::thread drainer;
};

}  // namespace

const char* runtimeLibrary() {
    return KORVEL_BUNDLED_NDI_RUNTIME_PATH;
}

std::unique_ptr<Receivers> connectReceivers(const std::string& name, int count) {
    ndi_runtime_test::SenderInfo info;
    if (!ndi_runtime_test::findSender(name, &info)) {
        return nullptr;
    }
    auto receivers = std::make_unique<DrainedReceivers>(info, count);
    return receivers->connected() ? std::move(receivers) : nullptr;
}

std::vector<int> receiverCounts() {
    return {1, 16};
}

const char* runtimeName() {
    return "in-process";
}

int64_t videoFramesSent(const std::string& name) {
    ndi_runtime_test::SenderInfo info;
    return ndi_runtime_test::findSender(name, &info) ? info.videoFramesSent : -1;
}

}  // namespace steady_loop
