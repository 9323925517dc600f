#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ndi/buffers/AudioBuffer.h"
#include "ndi/buffers/Buffer.h"
#include "tests/support/LogCapture.h"

using korvel::logging::Error;
using korvel::logging::Verbose;
using korvel::logging::Warning;
using korvel::test::LogCapture;

TEST(Buffer, SameGeometryKeepsMemoryContentsAndFlagOtherGeometryReallocates) {
    LogCapture log;
    Buffer buffer;
    EXPECT_EQ(buffer.getBuffer(), nullptr);
    EXPECT_EQ(buffer.getBufferSize(), 0);

    buffer.create(1080, 7680);
    void* first = buffer.getBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(buffer.isReadyForUpload());
    // The last byte of this fill is read back after the second create, so a fresh or cleared block
    // would show.
    std::memset(first, 0x5A, 1080 * 7680);
    buffer.setReadyForUpload(true);

    buffer.create(1080, 7680);
    EXPECT_EQ(buffer.getBuffer(), first);
    EXPECT_TRUE(buffer.isReadyForUpload());
    EXPECT_EQ(static_cast<unsigned char*>(buffer.getBuffer())[1080 * 7680 - 1], 0x5A);
    EXPECT_TRUE(log.lines().empty());

    // Sixteen more bytes per row are enough for a new block: the old one is freed and logged once,
    // and the flag drops because the new memory holds no picture yet.
    buffer.create(1080, 7696);
    EXPECT_TRUE(log.contains(Verbose, "Existing pixel buffer destroyed."));
    EXPECT_EQ(log.count("Existing pixel buffer destroyed."), 1u);
    EXPECT_FALSE(buffer.isReadyForUpload());
    EXPECT_EQ(buffer.getBufferSize(), 1080 * 7696);
    EXPECT_EQ(buffer.getHeight(), 1080);
    EXPECT_EQ(buffer.getStride(), 7696);
    // The whole new block is writable (ASan checks the bounds).
    std::memset(buffer.getBuffer(), 1, 1080 * 7696);
}

TEST(Buffer, DestroyEmptiesAndLogsOnlyWhenItFreedSomething) {
    LogCapture log;
    Buffer buffer;
    buffer.destroy();
    EXPECT_TRUE(log.lines().empty());

    buffer.create(2, 8);
    buffer.setReadyForUpload(true);
    buffer.destroy();
    EXPECT_EQ(buffer.getBuffer(), nullptr);
    EXPECT_EQ(buffer.getHeight(), 0);
    EXPECT_EQ(buffer.getStride(), 0);
    EXPECT_EQ(buffer.getBufferSize(), 0);
    EXPECT_FALSE(buffer.isReadyForUpload());
    EXPECT_EQ(log.count("Existing pixel buffer destroyed."), 1u);
    EXPECT_EQ(log.count("Warning"), 0u);
}

TEST(Buffer, LockIsRecursiveAndReturnsTheMemory) {
    Buffer buffer;
    buffer.create(1, 4);
    EXPECT_EQ(buffer.lock(), buffer.getBuffer());
    EXPECT_EQ(buffer.lock(), buffer.getBuffer());
    // Re-creating under one's own lock is no conflict.
    buffer.create(2, 4);
    // Each lock needs its own unlock. The create in between replaced the block of 4 bytes by one
    // of 8, so pointers returned by lock before it are stale.
    buffer.unlock();
    buffer.unlock();
    EXPECT_EQ(buffer.getBufferSize(), 8);
}

TEST(Buffer, CopyToNeedsEqualSizes) {
    LogCapture log;
    Buffer empty1;
    Buffer empty2;
    // Two empty buffers count as equal in size, so this is a silent no-op rather than an error.
    empty1.copyTo(&empty2);
    EXPECT_TRUE(log.lines().empty());

    Buffer source;
    Buffer target;
    source.create(2, 4);
    std::memcpy(source.getBuffer(), "abcdefgh", 8);
    // Same size, other geometry: a plain byte copy.
    target.create(4, 2);
    // The source's flag is still false, so finding this one true afterwards shows that copyTo
    // moves bytes only.
    target.setReadyForUpload(true);
    source.copyTo(&target);
    EXPECT_EQ(std::memcmp(target.getBuffer(), "abcdefgh", 8), 0);
    EXPECT_TRUE(target.isReadyForUpload());

    Buffer other;
    // The 8 source bytes would fit into these 12, yet the copy is refused: sizes must match
    // exactly, and the target stays as it was.
    other.create(3, 4);
    std::memset(other.getBuffer(), 'z', 12);
    source.copyTo(&other);
    EXPECT_TRUE(log.contains(Error, "Can't copy buffer: Not the same size."));
    EXPECT_EQ(static_cast<char*>(other.getBuffer())[0], 'z');
}

TEST(Buffer, SetBufferTakesOwnershipWithoutChangingTheSize) {
    Buffer buffer;
    buffer.create(1, 16);
    void* old = buffer.getBuffer();
    void* block = std::malloc(16);
    // Only the pointer is exchanged. The size stays 1 * 16 from create, so the block handed in
    // must really have 16 bytes.
    buffer.setBuffer(block);
    EXPECT_EQ(buffer.getBuffer(), block);
    EXPECT_EQ(buffer.getBufferSize(), 16);
    std::free(old);  // setBuffer frees nothing; the caller gave the old block away
}

// A capture sends from the memory it grabbed into: the Buffer refers to it and never frees
// it, whichever way it lets go (ASan reports a free of memory malloc never gave out).
TEST(Buffer, LentMemoryIsSentFromAndNeverFreed) {
    std::vector<uint8_t> lent(64 * 256, 0x11);
    {
        Buffer buffer;
        buffer.create(4, 16);  // its own memory goes first
        buffer.useMemory(lent.data(), 64, 256);
        EXPECT_EQ(buffer.getBuffer(), lent.data());
        EXPECT_EQ(buffer.getHeight(), 64);
        EXPECT_EQ(buffer.getStride(), 256);
        EXPECT_EQ(buffer.getBufferSize(), 64 * 256);
        EXPECT_EQ(buffer.getWidth(), 0);
        // The same geometry asked of create() is memory of its own again.
        buffer.create(64, 256);
        EXPECT_NE(buffer.getBuffer(), lent.data());
        static_cast<uint8_t*>(buffer.getBuffer())[0] = 0x22;
        buffer.useMemory(lent.data() + 256, 63, 256);
        EXPECT_EQ(buffer.getBuffer(), lent.data() + 256);
        buffer.destroy();
        EXPECT_EQ(buffer.getBuffer(), nullptr);
        EXPECT_EQ(buffer.getBufferSize(), 0);
        buffer.useMemory(lent.data(), 64, 256);
    }  // destroyed while lent
    {
        auto shared = std::make_shared<Buffer>();
        shared->useMemory(lent.data(), 64, 256);
        shared->setBuffer(std::malloc(16));  // owned again: freed by the destructor
        std::thread([held = std::move(shared)]() mutable { held.reset(); }).join();
    }
    Buffer empty;
    empty.useMemory(nullptr, 64, 256);
    EXPECT_EQ(empty.getBufferSize(), 0);
    EXPECT_EQ(lent[0], 0x11);
    EXPECT_EQ(lent.back(), 0x11);
}

TEST(Buffer, AllocationFailureThrowsAndLeavesTheBufferEmptyAndUnlocked) {
    Buffer buffer;
    buffer.create(2, 2);
    // More than any allocator gives: 4 G rows of 4 GB.
    EXPECT_THROW(
        {
            try {
                buffer.create(0xFFFFFFFFu, 0xFFFFFFFFu);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Error allocating memory for buffer");
                // Rethrown because EXPECT_THROW has to see the exception leave the statement; the
                // message can only be compared in here.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(buffer.getBuffer(), nullptr);
    EXPECT_EQ(buffer.getBufferSize(), 0);
    // Unlocked: another thread can take the lock.
    std::thread other([&] {
        // The lock is recursive, so the creating thread would not notice one left held; here a
        // forgotten lock would hang the join.
        buffer.lock();
        buffer.unlock();
    });
    other.join();
}

TEST(AudioBuffer, SmallerBlocksReuseTheMemory) {
    AudioBuffer buffer;
    buffer.create(48000, 2, 1024, 16);
    void* block = buffer.getBuffer();
    EXPECT_EQ(buffer.getBufferSize(), 4096u);
    EXPECT_EQ(buffer.getDataSize(), 4096u);
    buffer.setReadyForUpload(true);

    // 480 samples * 2 channels * 2 bytes are 1920 bytes and fit into the 4096 already there. The
    // buffer size is the capacity, the data size the part in use.
    buffer.create(48000, 2, 480, 16);
    EXPECT_EQ(buffer.getBuffer(), block);
    EXPECT_EQ(buffer.getBufferSize(), 4096u);
    EXPECT_EQ(buffer.getSampleCount(), 480u);
    EXPECT_EQ(buffer.getDataSize(), 1920u);
    EXPECT_TRUE(buffer.isReadyForUpload());

    buffer.setSampleCount(100);
    EXPECT_EQ(buffer.getDataSize(), 400u);
    EXPECT_EQ(buffer.getBufferSize(), 4096u);

    // Larger than the block: a new one, flag cleared.
    buffer.create(48000, 2, 2048, 16);
    EXPECT_EQ(buffer.getBufferSize(), 8192u);
    EXPECT_FALSE(buffer.isReadyForUpload());
    std::memset(buffer.getBuffer(), 0, 8192);
}

TEST(AudioBuffer, DataSizeUsesWholeBytesPerSample) {
    struct Case {
        unsigned rate, channels, samples, bits, expected;
    };
    // Bits are divided by 8 with the remainder dropped: 12 bits give 1 byte, so 100 * 1 * 1 = 100;
    // 24 bits give 10 * 6 * 3 = 180; 7 bits give no bytes at all.
    const Case cases[] = {
        {44100, 1, 100, 12, 100},
        {48000, 2, 480, 16, 1920},
        {48000, 6, 10, 24, 180},
        {48000, 2, 10, 7, 0},
    };
    for (const Case& c : cases) {
        AudioBuffer buffer;
        buffer.create(c.rate, c.channels, c.samples, c.bits);
        EXPECT_EQ(buffer.getDataSize(), c.expected) << c.bits << " bits";
        EXPECT_EQ(buffer.getBufferSize(), c.expected);
        EXPECT_EQ(buffer.getSampleRate(), c.rate);
        EXPECT_EQ(buffer.getChannelCount(), c.channels);
        EXPECT_EQ(buffer.getSampleCount(), c.samples);
        EXPECT_EQ(buffer.getBitsPerSample(), c.bits);
    }
}

// The size is bytes per sample x channels x samples: in 32 bits 2 channels of 2^30 16-bit
// samples wrap to 0, and a negative count taken as unsigned to almost 4 GiB or beyond.
TEST(AudioBuffer, SizesBeyond32BitsAreRefusedInsteadOfWrapping) {
    struct Case {
        unsigned channels, samples;
    };
    const Case cases[] = {
        {2, 1u << 30},
        {2, static_cast<unsigned>(-1)},
        {static_cast<unsigned>(-2), 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels of " + std::to_string(c.samples));
        AudioBuffer buffer;
        buffer.create(48000, 2, 480, 16);
        void* block = buffer.getBuffer();
        EXPECT_THROW(buffer.create(48000, c.channels, c.samples, 16), std::runtime_error);
        // What it held stays as it was.
        EXPECT_EQ(buffer.getBuffer(), block);
        EXPECT_EQ(buffer.getBufferSize(), 1920u);
        EXPECT_EQ(buffer.getDataSize(), 1920u);
    }
}

TEST(AudioBuffer, DestroyKeepsBitsPerSampleAndLogsNothing) {
    LogCapture log;
    AudioBuffer buffer;
    buffer.destroy();
    buffer.create(48000, 2, 480, 16);
    buffer.destroy();
    EXPECT_EQ(buffer.getBuffer(), nullptr);
    EXPECT_EQ(buffer.getBitsPerSample(), 16u);
    EXPECT_EQ(buffer.getDataSize(), 0u);
    EXPECT_EQ(buffer.getBufferSize(), 0u);
    EXPECT_EQ(buffer.getSampleRate(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

// Both buffer types: what a test needs to know of each.
template <typename T>
struct BufferKind;

// The primary template has no body, so a type added to BufferTypes without a specialisation does
// not compile.
template <>
struct BufferKind<Buffer> {
    static void create(Buffer& buffer) { buffer.create(4, 16); }
    // Must equal the size made by create, here 4 * 16, because the lock holder writes up to this
    // byte.
    static constexpr size_t Bytes = 64;
    static constexpr const char* Warning = "Warning: Possibly deleting locked pixel buffer.";
    // The line its destroy writes once the memory is freed.
    static constexpr const char* Destroyed = "Existing pixel buffer destroyed.";
};

template <>
struct BufferKind<AudioBuffer> {
    static void create(AudioBuffer& buffer) { buffer.create(48000, 2, 480, 16); }
    static constexpr size_t Bytes = 1920;
    // Without the full stop of the pixel buffer's line.
    static constexpr const char* Warning = "Warning: Possibly deleting locked audio buffer";
    static constexpr const char* Destroyed = nullptr;
};

template <typename T>
class BufferDestroy : public ::testing::Test {};

using BufferTypes = ::testing::Types<Buffer, AudioBuffer>;
TYPED_TEST_SUITE(BufferDestroy, BufferTypes);

TYPED_TEST(BufferDestroy, WhileAnotherThreadHoldsTheLockWarnsThenWaits) {
    using Kind = BufferKind<TypeParam>;
    LogCapture log;
    TypeParam buffer;
    Kind::create(buffer);
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::atomic<bool> stillReadable{false};
    std::thread holder([&] {
        auto* bytes = static_cast<unsigned char*>(buffer.lock());
        std::memset(bytes, 7, Kind::Bytes);
        // Set after lock and fill, so the destroyer starts only when the lock is certainly taken.
        locked = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Still ours: the destroying thread must not have freed it yet (AddressSanitizer
        // would report a use after free here).
        stillReadable = bytes[Kind::Bytes - 1] == 7;
        bytes[Kind::Bytes - 1] = 1;
        buffer.unlock();
    });
    while (!locked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        buffer.destroy();
        destroyed = true;
    });
    // The warning comes first, the free only once the holder lets go.
    for (int i = 0; i < 2000 && log.count(Kind::Warning) == 0; ++i) {
        // The wait is limited to 2000 rounds, so a warning that never comes fails the checks below
        // instead of hanging.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(log.contains(Warning, Kind::Warning));
    // The added newline pins the end of the line, where the two kinds differ by a full stop.
    EXPECT_EQ(log.count(std::string(Kind::Warning) + "\n"), 1u) << "the line exactly";
    // Gives a destroy that does not wait enough time to finish and be caught by the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(destroyed);
    // Must precede both joins, since the destroyer is blocked until the holder unlocks.
    release = true;
    holder.join();
    destroyer.join();
    EXPECT_TRUE(stillReadable);
    EXPECT_EQ(buffer.getBuffer(), nullptr);
    EXPECT_EQ(0, static_cast<int64_t>(buffer.getBufferSize()));
    if (Kind::Destroyed != nullptr) {
        EXPECT_TRUE(log.contains(Verbose, Kind::Destroyed));
    }
    EXPECT_EQ(log.lines().size(), Kind::Destroyed != nullptr ? 2u : 1u) << "nothing else";
}

// The allocation-failure test needs malloc to return null under the sanitizers too; the
// runtimes look these up dynamically, so they must be visible.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    // Without this the sanitizer would end the process at the oversized request instead of
    // returning null, and create could never throw.
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}
