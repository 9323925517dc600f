#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/AudioEngine.h"
#include "platform/audio/DynamicSoundEffectInstance.h"
#include "platform/audio/faudio/FAudioMemory.h"
#include "tests/support/TempDir.h"

using namespace DirectX;

namespace {

// An engine's worth of lists, without an engine.
struct OpenLists {
    OpenLists() { FAudioMemory::engineOpened(); }
    ~OpenLists() { FAudioMemory::engineClosed(); }
};

void fill(void* block, size_t size, uint8_t seed) {
    auto* bytes = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i);
    }
}

bool holds(const void* block, size_t size, uint8_t seed) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<uint8_t>(seed + i)) {
            return false;
        }
    }
    return true;
}

TEST(FAudioMemory, SmallBlocksAreUsedAgainAndTheListsEmptyWithTheLastEngine) {
    {
        OpenLists lists;
        void* first = FAudioMemory::allocate(72);
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(first) % 16);
        FAudioMemory::release(first);
        EXPECT_EQ(1u, FAudioMemory::freeBlocks());
        const size_t made = FAudioMemory::madeBlocks();
        // Any size of the same list gets the freed block back; nothing new is made.
        void* again = FAudioMemory::allocate(100);
        EXPECT_EQ(first, again);
        EXPECT_EQ(made, FAudioMemory::madeBlocks());
        FAudioMemory::release(again);
        // Large blocks are the system's: they never reach a list.
        void* large = FAudioMemory::allocate(64 * 1024);
        ASSERT_NE(nullptr, large);
        std::memset(large, 1, 64 * 1024);
        FAudioMemory::release(large);
        EXPECT_EQ(1u, FAudioMemory::freeBlocks());
    }
    EXPECT_EQ(0u, FAudioMemory::freeBlocks());
    // With no engine a small block given back goes to the system at once.
    FAudioMemory::release(FAudioMemory::allocate(40));
    EXPECT_EQ(0u, FAudioMemory::freeBlocks());
    FAudioMemory::release(nullptr);
}

TEST(FAudioMemory, ReallocationKeepsTheContentAcrossListsAndTheSystemsBlocks) {
    OpenLists lists;
    struct Case {
        size_t from;
        size_t to;
    };
    const Case cases[] = {{40, 60},     {40, 200},    {200, 2000}, {2000, 100000},
                          {100000, 30}, {3000, 1000}, {500, 512},  {512, 513}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        void* block = FAudioMemory::allocate(c.from);
        ASSERT_NE(nullptr, block);
        fill(block, c.from, 7);
        void* grown = FAudioMemory::reallocate(block, c.to);
        ASSERT_NE(nullptr, grown);
        EXPECT_TRUE(holds(grown, std::min(c.from, c.to), 7));
        // The whole new size is usable.
        fill(grown, c.to, 9);
        EXPECT_TRUE(holds(grown, c.to, 9));
        FAudioMemory::release(grown);
    }
    void* fresh = FAudioMemory::reallocate(nullptr, 48);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(nullptr, FAudioMemory::reallocate(fresh, 0));
}

TEST(FAudioMemory, ThreadsTakeAndGiveBackBlocksAtOnce) {
    OpenLists lists;
    // As the receiving thread submits while FAudio's mixing thread gives entries back.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::vector<void*> held;
            for (int i = 0; i < 2000; ++i) {
                const size_t size = 16 + static_cast<size_t>((i * 37 + t) % 700);
                void* block = FAudioMemory::allocate(size);
                fill(block, size, static_cast<uint8_t>(t));
                held.push_back(block);
                if (held.size() > 8) {
                    EXPECT_TRUE(holds(held.front(), 16, static_cast<uint8_t>(t)));
                    FAudioMemory::release(held.front());
                    held.erase(held.begin());
                }
            }
            for (void* block : held) {
                FAudioMemory::release(block);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

// The engine takes its memory from these lists: once as many buffers as are ever queued have
// been submitted, playing more makes no new block.
TEST(FAudioMemory, SubmittingToAPlayingVoiceMakesNoNewBlockOnceWarm) {
    korvel::test::TempDir dir;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir.file("mix.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    constexpr int Frames = 480;
    std::vector<int16_t> block(Frames * 2, 1000);
    AudioEngine engine(AudioEngine_Default, nullptr, nullptr, AudioCategory_Media);
    ASSERT_TRUE(engine.IsAudioDevicePresent());
    DynamicSoundEffectInstance instance(
        &engine, [](DynamicSoundEffectInstance*) {}, 48000, 2);
    instance.Play();
    auto play = [&](int buffers) {
        for (int i = 0; i < buffers; ++i) {
            while (instance.GetPendingBufferCount() >= 4) {
                ASSERT_TRUE(engine.Update());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            instance.SubmitBuffer(reinterpret_cast<const uint8_t*>(block.data()),
                                  block.size() * sizeof(int16_t));
        }
    };
    play(50);
    const size_t warm = FAudioMemory::madeBlocks();
    EXPECT_GT(warm, 0u) << "the engine does not allocate through the lists";
    play(500);
    EXPECT_EQ(warm, FAudioMemory::madeBlocks());
    instance.Stop(true);
}

}  // namespace
