// Benchmark peer: JPEG-LS through the CharLS library.
//
//   charls_driver enc [--near N] [--interleave none|line|sample] [--hp1] in.pnm out.jls
//   charls_driver dec in.jls out.pnm
//
// Reads and writes binary PGM (P5) and PPM (P6), 8-bit or 16-bit samples. Lossless unless
// --near N (N > 0) asks for near-lossless coding with a bound of N on every sample error.
// Colour images are coded with line interleave and no colour transform by default, the plain
// JPEG-LS setup; --hp1 applies the reversible HP1 transform first.
#include <charls/charls.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Holds one image in memory. Samples are pixel-interleaved, one byte each when maxval is at most
// 255 and two bytes each above that. channels is 1 for P5 and 3 for P6.
struct Pnm {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
    int maxval = 0;
    std::vector<uint8_t> samples;  // 16-bit samples in host order
};

std::vector<uint8_t> ReadFile(const char* path) {
    // Opening at the end lets tellg report the file size; the stream then seeks back to the start
    // to read everything. Failures throw runtime_error, which main reports as exit status 1.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error(std::string("cannot open ") + path);
    const std::streamoff size = in.tellg();
    if (size < 0) throw std::runtime_error(std::string("cannot read ") + path);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) throw std::runtime_error(std::string("cannot read ") + path);
    return bytes;
}

void WriteFile(const char* path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Checking the stream once after the write catches both a failed open and a short write.
    if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}

// Reads one header number, skipping white space and '#' comments.
unsigned long HeaderNumber(const std::vector<uint8_t>& bytes, size_t& pos) {
    // A comment is skipped up to its newline, and the next pass drops that newline as white space.
    // Running out of bytes before a digit throws.
    for (;;) {
        if (pos >= bytes.size()) throw std::runtime_error("truncated PNM header");
        uint8_t c = bytes[pos];
        if (c == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++pos;
        } else {
            break;
        }
    }
    unsigned long value = 0;
    size_t digits = 0;
    // Stopping at 9 digits keeps the value below 10^9, so the multiply cannot overflow. Any
    // 9-digit value without leading zeros is above 65535, so ReadPnm rejects it.
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && digits < 9) {
        value = value * 10 + (bytes[pos++] - '0');
        ++digits;
    }
    // No digit means some other byte sits where a number must be.
    if (digits == 0) throw std::runtime_error("bad PNM header");
    return value;
}

Pnm ReadPnm(const char* path) {
    std::vector<uint8_t> bytes = ReadFile(path);
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        throw std::runtime_error("input is not a binary PGM/PPM");
    Pnm img;
    img.channels = bytes[1] == '5' ? 1 : 3;
    size_t pos = 2;
    unsigned long w = HeaderNumber(bytes, pos);
    unsigned long h = HeaderNumber(bytes, pos);
    unsigned long m = HeaderNumber(bytes, pos);
    // Width and height must fit 16 bits, and maxval must be 1 to 65535, which covers both 8-bit
    // and 16-bit samples.
    if (w == 0 || h == 0 || w > 65535 || h > 65535 || m == 0 || m > 65535)
        throw std::runtime_error("PNM size or maximum value out of range");
    // Exactly one byte is skipped, not a run of white space, because the first data byte may
    // itself have a white-space value.
    ++pos;  // the single white-space byte ending the header
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.maxval = static_cast<int>(m);
    // For example, maxval 255 gives 1 byte per sample and maxval 256 gives 2.
    const size_t bytesPerSample = m > 255 ? 2 : 1;
    const size_t size = size_t{img.width} * img.height * img.channels * bytesPerSample;
    // The size check is written as a subtraction so that pos + size cannot overflow. The first
    // test keeps the subtraction from wrapping.
    if (pos > bytes.size() || bytes.size() - pos < size) throw std::runtime_error("truncated PNM data");
    img.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                       bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
    if (bytesPerSample == 2) {  // PNM is big-endian; CharLS takes host order
        for (size_t i = 0; i < size; i += 2) {
            // The bytes 0x01 0x02 become the value 258, stored back in host order in the same two
            // bytes.
            uint16_t v = static_cast<uint16_t>(img.samples[i] << 8 | img.samples[i + 1]);
            std::memcpy(&img.samples[i], &v, 2);
        }
    }
    return img;
}

void WritePnm(const char* path, const Pnm& img) {
    // The header has no comments and one newline after each field, so the data starts right after
    // maxval's newline.
    std::string header = std::string(img.channels == 1 ? "P5" : "P6") + "\n" + std::to_string(img.width) + " " +
                         std::to_string(img.height) + "\n" + std::to_string(img.maxval) + "\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    size_t start = out.size();
    out.insert(out.end(), img.samples.begin(), img.samples.end());
    // This undoes ReadPnm's swap, so every 16-bit value goes back to big-endian. The i + 1 bound
    // stops at the last whole pair.
    if (img.maxval > 255) {
        for (size_t i = start; i + 1 < out.size(); i += 2) {
            uint16_t v;
            std::memcpy(&v, &out[i], 2);
            out[i] = static_cast<uint8_t>(v >> 8);
            out[i + 1] = static_cast<uint8_t>(v & 0xFF);
        }
    }
    WriteFile(path, out.data(), out.size());
}

// Returns the smallest bit count whose all-ones value reaches maxval: 255 gives 8, 256 gives 9,
// 1000 gives 10 and 1 gives 1.
int BitsFor(int maxval) {
    int bits = 1;
    while ((1 << bits) - 1 < maxval) ++bits;
    return bits;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: charls_driver enc [--near N] [--interleave none|line|sample] [--hp1] in.pnm out.jls\n"
                 "       charls_driver dec in.jls out.pnm\n");
    return 2;
}

int Encode(int argc, char** argv) {
    int nearValue = 0;
    bool hp1 = false;
    charls::interleave_mode interleave = charls::interleave_mode::line;
    std::vector<const char*> files;
    // Options are read from index 2 onward. Any argument that is not a known option, including a
    // trailing --near with no value, is taken as a file name.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--near" && i + 1 < argc) {
            nearValue = std::atoi(argv[++i]);
        } else if (a == "--interleave" && i + 1 < argc) {
            std::string m = argv[++i];
            if (m == "none") interleave = charls::interleave_mode::none;
            else if (m == "line") interleave = charls::interleave_mode::line;
            else if (m == "sample") interleave = charls::interleave_mode::sample;
            else return Usage();
        } else if (a == "--hp1") {
            hp1 = true;
        } else {
            files.push_back(argv[i]);
        }
    }
    // Exactly an input and an output file are required, and a negative --near is rejected.
    if (files.size() != 2 || nearValue < 0) return Usage();

    Pnm img = ReadPnm(files[0]);
    charls::frame_info frame{img.width, img.height, BitsFor(img.maxval), img.channels};
    charls::jpegls_encoder encoder;
    encoder.frame_info(frame).near_lossless(nearValue);
    if (img.channels == 3) {
        // Interleave none expects planar input; the PPM is pixel-interleaved, so split it first.
        if (interleave == charls::interleave_mode::none) {
            // Each pixel's sample c is moved into plane c at the pixel's index. For an 8-bit pixel
            // 1, the samples at 3, 4 and 5 go to 1, plane+1 and 2*plane+1.
            const size_t bps = img.maxval > 255 ? 2 : 1;
            const size_t plane = size_t{img.width} * img.height * bps;
            std::vector<uint8_t> planar(img.samples.size());
            for (size_t p = 0; p < size_t{img.width} * img.height; ++p)
                for (size_t c = 0; c < 3; ++c)
                    std::memcpy(&planar[c * plane + p * bps], &img.samples[(p * 3 + c) * bps], bps);
            img.samples.swap(planar);
        }
        encoder.interleave_mode(interleave);
        if (hp1) encoder.color_transformation(charls::color_transformation::hp1);
    }
    // A maximum value other than 2^bits-1 is kept in the preset parameters so that it comes back.
    if (img.maxval != (1 << BitsFor(img.maxval)) - 1) {
        charls::jpegls_pc_parameters pc{};
        pc.maximum_sample_value = img.maxval;
        encoder.preset_coding_parameters(pc);
    }
    // The buffer is sized by the encoder's own estimate, and only the bytes encode reports as
    // written are saved.
    std::vector<uint8_t> out(encoder.estimated_destination_size());
    encoder.destination(out);
    size_t written = encoder.encode(img.samples);
    WriteFile(files[1], out.data(), written);
    return 0;
}

int Decode(int argc, char** argv) {
    if (argc != 4) return Usage();
    std::vector<uint8_t> source = ReadFile(argv[2]);
    // Passing true has the decoder read the header at once, so frame_info and the preset
    // parameters are available before decode runs.
    charls::jpegls_decoder decoder(source, true);
    const charls::frame_info& frame = decoder.frame_info();
    if (frame.component_count != 1 && frame.component_count != 3)
        throw std::runtime_error("only 1 or 3 components can be written as PNM");
    if (frame.bits_per_sample > 16) throw std::runtime_error("more than 16 bits per sample");
    Pnm img;
    img.width = frame.width;
    img.height = frame.height;
    img.channels = frame.component_count;
    img.maxval = (1 << frame.bits_per_sample) - 1;
    const charls::jpegls_pc_parameters pc = decoder.preset_coding_parameters();
    // A stored maximum below 2^bits-1 restores the encoder's maxval, for example 1000 for a 10-bit
    // frame. Zero means no preset maximum was stored.
    if (pc.maximum_sample_value > 0 && pc.maximum_sample_value < img.maxval) img.maxval = pc.maximum_sample_value;
    img.samples.resize(decoder.destination_size());
    decoder.decode(img.samples);
    const charls::interleave_mode mode = decoder.interleave_mode();
    // With interleave none the decoder writes whole planes one after another. This loop repacks
    // them into the pixel order that PNM needs, the inverse of the split in Encode.
    if (img.channels == 3 && mode == charls::interleave_mode::none) {
        const size_t bps = frame.bits_per_sample > 8 ? 2 : 1;
        const size_t plane = size_t{img.width} * img.height * bps;
        std::vector<uint8_t> packed(img.samples.size());
        for (size_t p = 0; p < size_t{img.width} * img.height; ++p)
            for (size_t c = 0; c < 3; ++c)
                std::memcpy(&packed[(p * 3 + c) * bps], &img.samples[c * plane + p * bps], bps);
        img.samples.swap(packed);
    }
    WritePnm(argv[3], img);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    // File, header and CharLS errors all arrive as exceptions, so they are reported here with
    // status 1. Bad arguments return 2 through Usage.
    try {
        std::string cmd = argv[1];
        if (cmd == "enc") return Encode(argc, argv);
        if (cmd == "dec") return Decode(argc, argv);
        return Usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "charls_driver: %s\n", e.what());
        return 1;
    }
}
