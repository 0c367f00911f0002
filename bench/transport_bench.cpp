// transport_bench: request/reply round trips between two endpoints over the in-process pair
// and over a loopback socket, for an empty text request and for 64 KiB arrays of 32-bit
// values (text-encoded as the FlashDriver host calls carry it, and binary) and of bytes (as
// text, the form of the 8-bit read-backs), each beside a memcpy of the same packet bytes
// measured in the same rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "shared/indgen.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "shared/zpx_transport/zpx_transport.h"

namespace {

constexpr int32_t kElements = 0x4000;  // 64 KiB of 32-bit values
// Target length of one timed call. A case makes 22 such calls of its own side, one untimed and 21
// measured, so it takes roughly 0.7 s.
constexpr double kRoundSeconds = 0.03;

// One table serves both sides: the server lists it as what it receives and the client as what it
// sends. writeArray and handleAscii follow its layout, so the three must change together.
constexpr ZPXMessageEntry kEcho[] = {{"echo", "data:{count:%num% data:*(count)[%num%] } | ", 0, 0x1}};
constexpr ZPXInterface kServerSide = {.groupName = "Bench",
                                      .roleWord = "server",
                                      .versionStamp = "1",
                                      .flags = 0,
                                      .receiveTable = kEcho,
                                      .receiveCount = 1,
                                      .sendTable = nullptr,
                                      .sendCount = 0,
                                      .tagNames = nullptr,
                                      .tagCount = 0};
constexpr ZPXInterface kClientSide = {.groupName = "Bench",
                                      .roleWord = "client",
                                      .versionStamp = "1",
                                      .flags = 0,
                                      .receiveTable = nullptr,
                                      .receiveCount = 0,
                                      .sendTable = kEcho,
                                      .sendCount = 1,
                                      .tagNames = nullptr,
                                      .tagCount = 0};

// The two text forms carry the same 64 KiB of data: TextArray as 16384 numbers and TextBytes as
// 65536 numbers.
enum class Body { Empty, TextArray, TextBytes, BinaryArray };

// An endpoint whose handlers read the request's array as a generated dispatcher would and
// answer with an empty reply.
class BenchEndpoint : public ZPXSpecClass {
 public:
  BenchEndpoint(const ZPXInterface& side, int32_t local, int32_t remote)
      : ZPXSpecClass(side), _local(local), _remote(remote) {
    // The logs are switched off so that no logging is part of the measured time.
    setLog(nullptr);
    setSendLog(nullptr);
    setReceiveLog(nullptr);
  }
  int32_t defaultLocalRN() override { return _local; }
  int32_t defaultRemoteRN() override { return _remote; }

  void handleAscii(ZPXReceivedMessage* message, ZPXMessage*, int32_t) override {
    int32_t length = 0;
    // Steps over the leading word of the request, the "echo" that writeBody puts there.
    message->asciiNextWord(&length);
    const char* record = nullptr;
    // The empty request has no data record, so the handler ends here without touching the
    // checksum.
    if (message->asciiEnterStruct(&record, "data") == nullptr) return message->asciiLeaveStruct(record);
    // As the FlashDriver array records read theirs: the count, then every element found as
    // the array's next value before it is parsed.
    uint32_t sum = message->asciiGetNum("count");
    const char* array = nullptr;
    const int32_t count = message->asciiEnterArray(&array, "data");
    // The loop stops at the announced count or at the first missing value, whichever comes first,
    // so a short array ends it early.
    for (int32_t i = 0; i < count && message->asciiNextValue() != nullptr; ++i) {
      sum += message->asciiParseNum();
    }
    message->asciiLeaveArray(array);
    message->asciiLeaveStruct(record);
    // Adding the sum to a member gives the parsing a visible result. The unsigned addition wraps
    // modulo 2^32.
    checksum += sum;
  }
  void handleBinary(ZPXReceivedMessage* message, ZPXMessage*, int32_t) override {
    int32_t count = 0;
    // The field number 0 and the element size 4 must match the putDynamicArray call in writeBody.
    // The array belongs to this handler and is freed below.
    auto* values = static_cast<uint32_t*>(message->getDynamicArray(0, &count, 4));
    for (int32_t i = 0; i < count; ++i) checksum += values[i];
    gen_free_hook(values);
  }

  uint32_t checksum = 0;

 private:
  int32_t _local;
  int32_t _remote;
};

// Services both transports of a socket link in every step; the peer answers in one of them.
class PumpRetry : public RetryHandler {
 public:
  PumpRetry(ZPXTransport* a, ZPXTransport* b) : _a(a), _b(b) {}
  void waitOnce() override {
    // One thread plays both peers, so waiting for a reply has to run the other side too. The
    // server's transport goes first: it can take the request and answer before the client's
    // transport is serviced.
    _b->serviceOnce(1);
    _a->serviceOnce(1);
  }

 private:
  ZPXTransport* _a;
  ZPXTransport* _b;
};

// Two negotiated endpoints on two connected transports.
class Link {
 public:
  // Connects the transports, attaches an endpoint to each and negotiates. A failure ends the
  // program, since there would be nothing to measure.
  explicit Link(bool socket) : _a(new ZPXTransport(0x8000)), _b(new ZPXTransport(0x8000)) {
    if (socket) {
      connectSockets();
    } else {
      ZPXTransport::linkLoopbackPair(_a, _b, true);
    }
    // The two numbers are crossed: the local one of each endpoint is the remote one of the other.
    _client = new BenchEndpoint(kClientSide, 1, 2);
    _server = new BenchEndpoint(kServerSide, 2, 1);
    _client->setTransport(_a, 0, 0, 0);
    _server->setTransport(_b, 0, 0, 0);
    if (socket) {
      // Over a socket a blocked wait has to move data on both ends, so each endpoint gets a
      // handler that services the pair; the in-process pair is left with its default handler.
      _client->setRetryHandler(new PumpRetry(_a, _b));
      _server->setRetryHandler(new PumpRetry(_a, _b));
    }
    ZPXError error;
    // The order keeps one thread from waiting on itself: the client's message is sent first, the
    // server then answers it, and after that the client waits for the tags.
    _client->sendNegotiate(false, nullptr, &error);
    _server->negotiate(_server->getRetryHandler(), &error);
    _client->awaitTags(_client->getRetryHandler(), &error);
    if (error.code != 0 || !_client->isNegotiated()) {
      std::fprintf(stderr, "transport_bench: negotiation failed: %s\n", error.message);
      std::exit(1);
    }
    _values.resize(kElements);
    // The product is unsigned and wraps modulo 2^32, which spreads the values over the whole
    // range: index 1 gives 0x9e3779b9 and index 2 gives 0x3c6ef372.
    for (int32_t i = 0; i < kElements; ++i) _values[static_cast<size_t>(i)] = 0x9e3779b9u * i;
    _bytes.resize(_values.size() * 4);
    std::memcpy(_bytes.data(), _values.data(), _bytes.size());
  }
  ~Link() {
    // The endpoints are released before the transports they were attached to.
    _client->release();
    _server->release();
    _a->release();
    _b->release();
  }
  // The link holds raw pointers that its destructor releases, so a copy would release them twice.
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // One call and its reply; the bytes of both packets.
  int64_t roundTrip(Body body) {
    ZPXSendBracket call(_client, 0, true, nullptr, nullptr);
    ZPXMessage* request = call.createMessage(body == Body::BinaryArray ? ZPX_TYPE_BINARY : ZPX_TYPE_TEXT,
                                             ZPX_FLAG_CALL);
    writeBody(request, body);
    // The packet as queued: the bytes written so far and the terminator word.
    const ByteBuffer& written = request->buffer();
    // Taken before transmit, while the request is still this function's to read.
    const int64_t sent = zpx_stream_size(0, static_cast<int32_t>(written._end - written._begin) + 4);
    const int32_t sequence = call.transmit(request);
    // When done reports failure, no reply is awaited and the null pointer leads to the error exit.
    ZPXReceivedMessage* reply = call.done(sequence) ? call.awaitReply(sequence) : nullptr;
    if (reply == nullptr) {
      std::fprintf(stderr, "transport_bench: no reply: %s\n", call.status()->message);
      std::exit(1);
    }
    const int64_t bytes = sent + zpx_stream_size(reply->headerLength, reply->bodyLength);
    // The reply belongs to this function, and its lengths have been read by now.
    delete reply;
    return bytes;
  }

 private:
  void writeBody(ZPXMessage* request, Body body) {
    if (body == Body::BinaryArray) {
      // The binary form returns before any text is written, so it carries no "echo" word.
      request->putDynamicArray(0, _values.data(), kElements, 4);
      return;
    }
    request->asciiPutBareWord("echo");
    if (body == Body::Empty) return;
    if (body == Body::TextBytes) return writeArray(request, _bytes);
    writeArray(request, _values);
  }

  // Writes the record in the order of the kEcho layout: the count, then an array of that many
  // numbers. The template takes both 32-bit values and bytes.
  template <typename Element>
  static void writeArray(ZPXMessage* request, const std::vector<Element>& elements) {
    const auto count = static_cast<int32_t>(elements.size());
    request->asciiBeginStruct("data");
    request->asciiPutNum("count", static_cast<uint32_t>(count));
    request->asciiBeginArray("data", count);
    for (Element value : elements) request->asciiPutBareNum(value);
    request->asciiEndArray();
    request->asciiEndStruct();
  }

  void connectSockets() {
    int32_t port = 0;
    ZPXError error;
    const int32_t listen_socket = ZPXTransport::getListenSocket(&port, &error, true);
    // The second transport listens on the port returned above and the first one connects to it.
    // One thread can do both, because the system completes a loopback connect from the listen
    // queue before the peer accepts.
    if (listen_socket < 0 || !_b->startListenOnFD(listen_socket) ||
        !_a->connect("127.0.0.1", port, &error)) {
      std::fprintf(stderr, "transport_bench: no loopback connection: %s\n", error.message);
      std::exit(1);
    }
    // Runs the accepting side until it is connected; an error on that transport also ends the
    // loop.
    while (!_b->isConnected() && _b->getError().code == 0) {
      _b->serviceOnce(100);
      _b->tryAccept(true, &error);
    }
  }

  ZPXTransport* _a;
  ZPXTransport* _b;
  BenchEndpoint* _client = nullptr;
  BenchEndpoint* _server = nullptr;
  std::vector<uint32_t> _values;
  std::vector<uint8_t> _bytes;
};

// Round trips per timed round: enough for about kRoundSeconds.
int calibrate(Link& link, Body body) {
  const auto start = std::chrono::steady_clock::now();
  int trips = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() <
         kRoundSeconds / 4) {
    link.roundTrip(body);
    ++trips;
  }
  return std::max(1, trips * 4);
}

void run_case(const char* name, bool socket, Body body) {
  Link link(socket);
  // The first trip supplies the packet sizes for the memcpy reference and also runs the path once
  // before calibration.
  const int64_t bytes = link.roundTrip(body);
  const int trips = calibrate(link, body);
  std::vector<uint8_t> from(static_cast<size_t>(bytes), 0x5a);
  std::vector<uint8_t> to(static_cast<size_t>(bytes));
  auto ours = [&] {
    for (int i = 0; i < trips; ++i) link.roundTrip(body);
  };
  auto reference = [&] {
    for (int i = 0; i < trips; ++i) {
      // One copy of the request and reply bytes together stands for the least work a round trip
      // could do on them.
      std::memcpy(to.data(), from.data(), from.size());
      // Without this the compiler could drop copies whose result is never read.
      bench::keep(to);
    }
  };
  const bench::Comparison result = bench::compare(ours, reference, trips);
  // For 50000 ns per trip this prints 20000 trips/s and 50.00 us. The last column is our time over
  // the memcpy time, the inverse of the speed ratio in Comparison, so a smaller number is better.
  std::printf("  %-40s %8lld %11.0f %10.2f %10.3f %10.0f\n", name, static_cast<long long>(bytes),
              1e9 / result.ours_ns, result.ours_ns / 1000.0, result.reference_ns / 1000.0,
              result.ours_ns / result.reference_ns);
}

}  // namespace

int main() {
  std::printf("ZPX request/reply round trips (median of %d rounds, memcpy of the same packet "
              "bytes in each round)\n",
              bench::kRounds);
  std::printf("  %-40s %8s %11s %10s %10s %10s\n", "case", "bytes", "trips/s", "us/trip",
              "memcpy us", "trip/copy");
  // Each case builds and negotiates its own link, so no connection state carries over from one
  // case to the next.
  run_case("in-process, empty text", false, Body::Empty);
  run_case("in-process, 64 KiB text array", false, Body::TextArray);
  run_case("in-process, 64 KiB text byte array", false, Body::TextBytes);
  run_case("in-process, 64 KiB binary array", false, Body::BinaryArray);
  run_case("loopback socket, empty text", true, Body::Empty);
  run_case("loopback socket, 64 KiB text array", true, Body::TextArray);
  run_case("loopback socket, 64 KiB text byte array", true, Body::TextBytes);
  run_case("loopback socket, 64 KiB binary array", true, Body::BinaryArray);
  return 0;
}
