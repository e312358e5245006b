// Conversion chains: the search for intermediate formats, the steps built, and the carrying of
// part blocks between calls.

#include <gtest/gtest.h>

#include <cstring>

#include "files/codecs/ImaAdpcm.h"
#include "files/converters/ConversionChain.h"

namespace {

WAVEFORMATEX pcm(int bits, int channels, uint32_t rate) {
    return PcmBuildFormat(bits, channels, rate);
}

// Twenty bytes: the format header with cbSize 2, then the samples-per-block word at byte 18;
// alignas lets get() cast the array.
struct ImaFormat {
    alignas(WAVEFORMATEX) uint8_t bytes[20] = {};
    WAVEFORMATEX* get() { return reinterpret_cast<WAVEFORMATEX*>(bytes); }
};

ImaFormat ima(int channels, uint32_t rate, int blockAlign) {
    ImaFormat f;
    WAVEFORMATEX* w = f.get();
    w->wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    w->nChannels = static_cast<uint16_t>(channels);
    w->nSamplesPerSec = rate;
    w->nBlockAlign = static_cast<uint16_t>(blockAlign);
    w->wBitsPerSample = 4;
    w->cbSize = 2;
    // Each channel has a 4-byte block header holding one sample, and every other byte holds two
    // 4-bit codes. So 1024 bytes of stereo give (1024 - 8) × 2 / 2 + 1 = 1017 frames, as do 512
    // bytes of mono.
    const uint16_t perBlock = static_cast<uint16_t>((blockAlign - 4 * channels) * 2 / channels + 1);
    std::memcpy(f.bytes + 18, &perBlock, 2);
    // Bytes a second follow from blocks a second: 22050 × 1024 / 1017 = 22201 after truncation.
    w->nAvgBytesPerSec = rate * blockAlign / perBlock;
    return f;
}

// IMA blocks whose codes walk up and down, so that every block decodes differently.
std::vector<uint8_t> imaBlocks(int blocks, int blockAlign, int channels) {
    std::vector<uint8_t> data(static_cast<size_t>(blocks) * blockAlign);
    uint32_t x = 12345;
    for (int b = 0; b < blocks; ++b)
        for (int i = 0; i < blockAlign; ++i) {
            // A fixed-seed linear congruential generator, so every run sees the same bytes.
            x = x * 1103515245 + 12345;
            uint8_t v = static_cast<uint8_t>(x >> 16);
            // In each channel's 4-byte block header, the third byte (the step index) stays below
            // 60 and the fourth byte is zero. This keeps the headers valid while the codes vary.
            if (i < 4 * channels) v = (i % 4 == 2) ? static_cast<uint8_t>(x % 60) : (i % 4 == 3 ? 0 : v);
            data[static_cast<size_t>(b) * blockAlign + i] = v;
        }
    return data;
}

// Runs `input` through a chain in pieces of the given sizes (cycled), then drains.
std::vector<uint8_t> runChain(TConversionChain& chain, const std::vector<uint8_t>& input,
                              std::vector<uint32_t> pieces) {
    std::vector<uint8_t> out;
    size_t at = 0, k = 0;
    while (at < input.size()) {
        const uint32_t n = static_cast<uint32_t>(
            std::min<size_t>({pieces[k++ % pieces.size()], input.size() - at, ConversionInputRoom(chain)}));
        std::memcpy(ConversionInput(chain), input.data() + at, n);
        at += n;
        const int32_t produced = ConvertChunk(chain, n);
        EXPECT_GE(produced, 0);
        out.insert(out.end(), ConversionOutput(chain), ConversionOutput(chain) + std::max(0, produced));
    }
    // Draining with no new bytes flushes what the steps still hold.
    const int32_t produced = DrainConversion(chain, 0);
    EXPECT_GE(produced, 0);
    out.insert(out.end(), ConversionOutput(chain), ConversionOutput(chain) + std::max(0, produced));
    return out;
}

TEST(ConversionChain, FormatsDifferInTagBitsChannelsOrRate) {
    const WAVEFORMATEX a = pcm(16, 2, 44100);
    WAVEFORMATEX odd = a;
    odd.nAvgBytesPerSec = 1; // not one of the four fields compared
    const WAVEFORMATEX b = pcm(8, 2, 44100), c = pcm(16, 1, 44100), d = pcm(16, 2, 48000);
    WAVEFORMATEX e = a;
    e.wFormatTag = 3;
    EXPECT_FALSE(FormatsDiffer(&a, &odd));
    for (const WAVEFORMATEX* other : std::initializer_list<const WAVEFORMATEX*>{&b, &c, &d, &e})
        EXPECT_TRUE(FormatsDiffer(&a, other));
    // A null format on either side counts as no difference.
    EXPECT_FALSE(FormatsDiffer(&a, nullptr));
    EXPECT_FALSE(FormatsDiffer(nullptr, nullptr));
}

TEST(ConversionChain, PcmEquivalentDecodesToTheSameShape) {
    const WAVEFORMATEX p = pcm(8, 1, 11025);
    // PCM is its own equivalent.
    EXPECT_TRUE(IsSameWaveFormat(PcmEquivalent(&p).get(), &p));
    ImaFormat f = ima(2, 22050, 1024);
    const WAVEFORMATEX expected = pcm(16, 2, 22050);
    auto equivalent = PcmEquivalent(f.get());
    ASSERT_TRUE(equivalent);
    // IMA decodes to 16-bit with the same channels and rate.
    EXPECT_TRUE(IsSameWaveFormat(equivalent.get(), &expected));
    WAVEFORMATEX mp3 = pcm(0, 2, 44100);
    mp3.wFormatTag = 0x55;
    mp3.nBlockAlign = 1;
    // Tag 0x55 has no PCM equivalent here, and neither has null.
    EXPECT_FALSE(PcmEquivalent(&mp3));
    EXPECT_FALSE(PcmEquivalent(nullptr));
    ScopedCodecServiceVersion absent(0);
    // With the codec service version at 0, the IMA format can no longer be decoded, while PCM
    // still gets an answer.
    EXPECT_FALSE(PcmEquivalent(f.get()));
    EXPECT_TRUE(PcmEquivalent(&p)); // PCM needs no service
}

TEST(ConversionChain, FindsTheStepsBetweenFormats) {
    ImaFormat imaMono = ima(1, 22050, 512);
    const WAVEFORMATEX p44s16 = pcm(16, 2, 44100), p22m8 = pcm(8, 1, 22050), p22m16 = pcm(16, 1, 22050),
                       p44s8 = pcm(8, 2, 44100), p44s16b = pcm(16, 2, 44100);
    struct Case {
        const char* what;
        const WAVEFORMATEX* from;
        const WAVEFORMATEX* to;
        std::vector<WAVEFORMATEX> steps; // the destination of each step
    } cases[] = {
        {"shape first, then width", &p44s16, &p22m8, {pcm(16, 1, 22050), pcm(8, 1, 22050)}},
        {"one step", &p44s16, &p44s8, {pcm(8, 2, 44100)}},
        {"decode, then shape", imaMono.get(), &p44s16b, {pcm(16, 1, 22050), pcm(16, 2, 44100)}},
        {"decode, shape, width",
         imaMono.get(),
         &p44s8,
         {pcm(16, 1, 22050), pcm(16, 2, 44100), pcm(8, 2, 44100)}},
        {"decode only", imaMono.get(), &p22m16, {pcm(16, 1, 22050)}},
    };
    // The search changes channels and rate at the source width before changing the width, and an
    // IMA source is decoded first. Every check runs at cqLow and every build at cqHigh.
    for (const auto& c : cases) {
        EXPECT_TRUE(CanConvert(c.from, c.to, cqLow)) << c.what;
        auto chain = CreateConversion(c.from, c.to, cqHigh, 8192);
        ASSERT_TRUE(chain) << c.what;
        ASSERT_EQ(chain->Steps.size(), c.steps.size()) << c.what;
        for (size_t k = 0; k < c.steps.size(); ++k)
            EXPECT_TRUE(IsSameWaveFormat(chain->Steps[k]->DestinationFormat.get(), &c.steps[k]))
                << c.what << " step " << k;
        // Every step can take all the previous step can give, after what it kept.
        for (size_t k = 1; k < chain->Steps.size(); ++k)
            EXPECT_GE(chain->Steps[k]->Source.size(), chain->Steps[k - 1]->Destination.size()) << c.what;
    }
}

TEST(ConversionChain, AnswersNoWhereThereIsNoWay) {
    const WAVEFORMATEX p = pcm(16, 2, 44100);
    WAVEFORMATEX mp3 = pcm(0, 2, 44100);
    mp3.wFormatTag = 0x55;
    mp3.nBlockAlign = 1;
    mp3.nAvgBytesPerSec = 16000;
    const WAVEFORMATEX p8 = pcm(8, 1, 8000);
    WAVEFORMATEX alaw = pcm(8, 1, 8000);
    alaw.wFormatTag = 6;
    // The 0x55 source has no way to PCM, so both the check and the build say no.
    EXPECT_FALSE(CanConvert(&mp3, &p, cqLow));
    EXPECT_FALSE(CreateConversion(&mp3, &p, cqLow, 8192));
    // An 8-bit source reaches A-law only through a width step the search does not try.
    EXPECT_FALSE(CanConvert(&p8, &alaw, cqLow));
    EXPECT_TRUE(CanConvert(&p, &p, cqLow));
    // Identical formats can be converted but need no steps.
    EXPECT_FALSE(CreateConversion(&p, &p, cqLow, 8192)); // nothing to convert: no chain
    ScopedCodecServiceVersion absent(0);
    const WAVEFORMATEX q = pcm(8, 2, 44100);
    // With the codec service at version 0, even a width change of PCM is refused.
    EXPECT_FALSE(CanConvert(&p, &q, cqLow));
    EXPECT_FALSE(CreateConversion(&p, &q, cqLow, 8192));
}

TEST(ConversionChain, RoundsTheChunkToWholeSourceBlocks) {
    ImaFormat f = ima(2, 22050, 1024);
    const WAVEFORMATEX to = pcm(16, 2, 22050);
    // 9192 bytes round down to eight whole 1024-byte blocks, which is 8192; 100 rounds up to one
    // block.
    EXPECT_EQ(CreateConversion(f.get(), &to, cqLow, 8192 + 1000)->ChunkSize, 8192u);
    EXPECT_EQ(CreateConversion(f.get(), &to, cqLow, 100)->ChunkSize, 1024u); // never below one block
}

TEST(ConversionChain, CarriesPartBlocksSoPieceSizesDoNotMatter) {
    ImaFormat f = ima(2, 22050, 1024);
    const WAVEFORMATEX to = pcm(8, 1, 16000);
    const auto input = imaBlocks(23, 1024, 2);
    auto whole = CreateConversion(f.get(), &to, cqLow, 8192);
    ASSERT_TRUE(whole);
    // Three steps: decode, then channels and rate, then 16 to 8 bits.
    ASSERT_EQ(whole->Steps.size(), 3u);
    const auto reference = runChain(*whole, input, {8192});
    // 23 blocks of 1017 frames are 23391 frames at 22050 Hz. At 16000 Hz and one byte per 8-bit
    // mono frame, that is (23391 × 16000 + 22049) / 22050 = 16974 bytes, the count rounded up.
    EXPECT_EQ(reference.size(), (23u * 1017 * 16000 + 22049) / 22050);
    // Pieces of one byte, of mixed sizes across block edges, and of two blocks must all give the
    // reference bytes.
    for (std::vector<uint32_t> pieces : {std::vector<uint32_t>{1000}, {1}, {1023, 3, 4000}, {2048}}) {
        auto chain = CreateConversion(f.get(), &to, cqLow, 8192);
        EXPECT_EQ(runChain(*chain, input, pieces), reference) << pieces[0];
    }
}

TEST(ConversionChain, FlagsWhatAStepKeptOrSwallowed) {
    ImaFormat f = ima(1, 22050, 512);
    const WAVEFORMATEX to = pcm(16, 1, 22050);
    auto chain = CreateConversion(f.get(), &to, cqLow, 8192);
    const auto input = imaBlocks(2, 512, 1);
    std::memcpy(ConversionInput(*chain), input.data(), 300);
    EXPECT_EQ(ConvertChunk(*chain, 300), 0); // less than a block: kept for later
    EXPECT_TRUE(chain->Pending);
    EXPECT_EQ(chain->Steps[0]->Carried, 300u);
    std::memcpy(ConversionInput(*chain), input.data() + 300, 724);
    // 300 kept bytes plus 724 new ones make 1024 bytes: two mono blocks of 1017 frames at two
    // bytes each, or 4068 bytes.
    EXPECT_EQ(ConvertChunk(*chain, 724), 2 * 2 * 1017);
    EXPECT_FALSE(chain->Pending);

    // A resampler filling its window takes input and gives nothing yet.
    const WAVEFORMATEX from = pcm(16, 1, 44100), low = pcm(16, 1, 8000);
    auto resampling = CreateConversion(&from, &low, cqLow, 8192);
    // 20 bytes are 10 mono 16-bit frames.
    std::memset(ConversionInput(*resampling), 0, 20);
    EXPECT_EQ(ConvertChunk(*resampling, 20), 0);
    // The flag set here is Drained rather than Pending.
    EXPECT_TRUE(resampling->Drained);
}

TEST(ConversionChain, ResetForgetsCarriedBytesAndHistory) {
    const WAVEFORMATEX from = pcm(16, 2, 44100), to = pcm(8, 1, 22050);
    // 17640 bytes: a tenth of a second of 16-bit stereo at 44100 Hz.
    std::vector<uint8_t> input(44100 * 4 / 10);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<uint8_t>(i * 7);
    auto chain = CreateConversion(&from, &to, cqLow, 4096);
    const auto first = runChain(*chain, input, {4096});
    std::memcpy(ConversionInput(*chain), input.data(), 3);
    // 3 bytes are less than one 4-byte frame, so they stay carried.
    ConvertChunk(*chain, 3);
    EXPECT_TRUE(chain->Pending);
    ResetConversion(*chain);
    EXPECT_EQ(chain->Steps[0]->Carried, 0u);
    // After the reset the run matches the first one byte for byte, so no carried bytes or filter
    // history survive.
    EXPECT_EQ(runChain(*chain, input, {4096}), first);
}

} // namespace

#include "files/converters/ConnectorConversions.h"
#include "stream/ConnectorConversion.h"

namespace {

TEST(ConnectorConversions, CompressedStreamsGetTheirPcmEquivalentAndPcmNeedsNone) {
    // Installs the factory that CreateConnectorConversion uses; the last line clears it again so
    // later tests start without one.
    RegisterConnectorConversions();
    ImaFormat f = ima(2, 22050, 1024);
    auto conversion = CreateConnectorConversion(f.get(), 4096);
    ASSERT_TRUE(conversion);
    const WAVEFORMATEX* out = conversion->OutputFormat();
    EXPECT_EQ(out->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(out->wBitsPerSample, 16);
    EXPECT_EQ(out->nChannels, 2);
    EXPECT_EQ(out->nSamplesPerSec, 22050u);
    const auto blocks = imaBlocks(4, 1024, 2);
    const uint8_t* pcmOut = nullptr;
    const int32_t produced = conversion->Convert(blocks.data(), static_cast<int32_t>(blocks.size()), pcmOut);
    // Four blocks of 1017 frames at 4 bytes a frame give 16272 bytes.
    EXPECT_EQ(produced, 4 * 1017 * 4); // 1017 frames a block, 4 bytes a frame
    EXPECT_LE(produced, conversion->MaxOutputBytes());
    ASSERT_NE(pcmOut, nullptr);

    const WAVEFORMATEX cd = pcm(16, 2, 44100);
    // A PCM stream needs no conversion and gets none.
    EXPECT_FALSE(CreateConnectorConversion(&cd, 4096));
    SetConnectorConversionFactory({});
}

} // namespace
