// Rules without the network: candidate choice, model labels, reply decoding, the configuration
// queue and window.json's AI part.
#include <gtest/gtest.h>

#include "ai/llm.h"

namespace monitor {
namespace {

using boost::asio::ip::make_address_v4;

// The name defaults to empty, so such a listener can match by port only.
listener L(const char* ip, std::uint16_t port, const char* name = "") {
  return listener{make_address_v4(ip), port, name};
}

// 0 leaves a service on automatic: its default port or its process name.
aiConfig ports(std::uint16_t brenik, std::uint16_t solvar, std::uint16_t ollama) {
  aiConfig c;
  c.Brenik = brenik;
  c.Solvar = solvar;
  c.Ollama = ollama;
  return c;
}

// health and ollama are compared only when taken is true; in the other rows they are filler.
struct candidateCase {
  const char* what;
  aiConfig config;
  listener in;
  bool taken;
  bool health;
  bool ollama;
};

// The health flag does not tell which service matched. With Brenik pinned to 9001, "solvar" on
// 9000 is still taken because Solvar is 0, while "Brenik.EXE" on the same port is not.
TEST(Candidates, MatchByPortOrProcessName) {
  const candidateCase cases[] = {
      {"process name with .EXE, automatic port", ports(0, 0, 0), L("127.0.0.1", 9000, "Brenik.EXE"),
       true, true, false},
      {"process name while the port is pinned elsewhere", ports(9001, 0, 0),
       L("127.0.0.1", 9000, "Brenik.EXE"), false, false, false},
      {"pinned Brenik port but automatic Solvar still matches the name", ports(9001, 0, 0),
       L("127.0.0.1", 9000, "solvar"), true, true, false},
      {"any process on 8080", ports(0, 0, 0), L("127.0.0.1", 8080, "java"), true, true, false},
      {"8080 with both health services pinned elsewhere", ports(7000, 7001, 0),
       L("127.0.0.1", 8080, "java"), false, false, false},
      {"pinned port matches whatever the name", ports(0, 0, 5001), L("127.0.0.1", 5001, "x"), true,
       false, true},
      {"default Ollama port", ports(0, 0, 0), L("127.0.0.1", 11434, ""), true, false, true},
      {"Ollama pinned away from its default", ports(0, 0, 5001), L("127.0.0.1", 11434, ""), false,
       false, false},
      {"ollama.exe on another port", ports(0, 0, 0), L("127.0.0.1", 40000, "OLLAMA.exe"), true,
       false, true},
      {"only a final .exe is removed", ports(0, 0, 0), L("127.0.0.1", 40000, "ollama.exe.exe"),
       false, false, false},
      {"name must match whole", ports(0, 0, 0), L("127.0.0.1", 40000, "ollama-runner"), false,
       false, false},
      {"both kinds on one port", ports(0, 0, 8080), L("127.0.0.1", 8080, ""), true, true, true},
      {"port 0 is skipped", ports(0, 0, 0), L("127.0.0.1", 0, "ollama"), false, false, false},
      {"unrelated listener", ports(0, 0, 0), L("127.0.0.1", 22, "sshd"), false, false, false},
  };
  for (const auto& c : cases) {
    std::vector<listener> in{c.in};
    auto out = candidates(c.config, in);
    // A fatal assertion, since out[0] below must exist; the first wrong count therefore ends the
    // whole table.
    ASSERT_EQ(out.size(), c.taken ? 1u : 0u) << c.what;
    if (!c.taken) continue;
    EXPECT_EQ(out[0].port, c.in.port) << c.what;
    EXPECT_EQ(out[0].health, c.health) << c.what;
    EXPECT_EQ(out[0].ollama, c.ollama) << c.what;
  }
}

TEST(Candidates, AddressOrderOffAndCap) {
  std::vector<listener> in{L("0.0.0.0", 11434), L("192.168.1.5", 8080), L("127.0.0.1", 22)};
  auto out = candidates({}, in);
  // Port 22 has no name and is no default port, so two of the three remain, in listener order.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].addr, make_address_v4("127.0.0.1"));  // the wildcard is asked on loopback
  EXPECT_EQ(out[1].addr, make_address_v4("192.168.1.5"));

  aiConfig off;
  off.Off = true;
  // The same listeners gave two candidates above, so the empty result comes from Off alone.
  EXPECT_TRUE(candidates(off, in).empty());

  std::vector<listener> many;
  // Ports 20001 to 20013 all match by process name, one more than the cap.
  for (std::uint16_t p = 1; p <= 13; ++p) many.push_back(L("127.0.0.1", 20000 + p, "brenik"));
  // Would match by its port, so its absence shows that the cap holds for later listeners too.
  many.push_back(L("127.0.0.1", 8080));
  out = candidates({}, many);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out.back().port, 20012);  // the 13th and everything after it are not taken
}

// "x/" plus 160 letters is 162 bytes and passes, because the limit applies after the cut; 161
// letters give "". A trailing newline is trimmed, but a tab or carriage return inside the name
// empties the label.
TEST(ModelLabel, LastElementAndLimits) {
  const std::string long160(160, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"models/qwen/Qwen3-8B.gguf", "Qwen3-8B.gguf"},
      {"C:\\models\\llama.gguf", "llama.gguf"},
      {"  mixed/path\\name.bin \n", "name.bin"},
      {"llama3:8b", "llama3:8b"},
      {"dir/", ""},
      {"", ""},
      {"x/" + long160, long160},
      {"x/" + long160 + "b", ""},
      {"a/bad\tname", ""},
      {"a/bad\rname", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(modelLabel(in), want) << in;
}

TEST(Replies, HealthAndMetrics) {
  healthReply h;
  // Keys match in any letter case and unknown ones such as "extra" are skipped.
  ASSERT_TRUE(decodeReply(
      R"({"SERVICE":"Brenik","model":"m/x.gguf","Status":"ok","loaded":true,"API_KEY":true,
          "extra":[1,2]})",
      h));
  EXPECT_EQ(h.Service, "Brenik");
  EXPECT_EQ(h.Model, "m/x.gguf");
  EXPECT_TRUE(h.Loaded);
  EXPECT_FALSE(h.Loading);
  EXPECT_TRUE(h.api_key);

  healthReply nulls;
  // A null counts as absent: the field keeps its default and decoding still succeeds.
  EXPECT_TRUE(decodeReply(R"({"service":null,"loaded":null})", nulls));
  EXPECT_EQ(nulls.Service, "");

  metricsReply m;
  ASSERT_TRUE(decodeReply(R"({"live":{"state":"generating","TOK_S":12.5}})", m));
  EXPECT_EQ(m.Live.State, "generating");
  // 12.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(m.Live.tok_s, 12.5);
  metricsReply noRate;
  ASSERT_TRUE(decodeReply(R"({"Live":{"State":"idle","tok_s":null}})", noRate));
  EXPECT_FALSE(noRate.Live.tok_s);

  // In turn: two wrong field types, an array and a bare string at the top level, a cut-off object,
  // empty text, and a second value after the first.
  const char* bad[] = {
      R"({"Service":7})",
      R"({"Loaded":"yes"})",
      R"([{"Service":"brenik"}])",
      R"("brenik")",
      R"({"Service":"brenik")",
      "",
      "{} {}",
  };
  // A fresh reply each time, so no case sees fields filled by the one before.
  for (const char* text : bad) {
    healthReply x;
    EXPECT_FALSE(decodeReply(text, x)) << text;
  }
  const char* badMetrics[] = {R"({"Live":"idle"})", R"({"Live":{"tok_s":"fast"}})"};
  for (const char* text : badMetrics) {
    metricsReply x;
    EXPECT_FALSE(decodeReply(text, x)) << text;
  }
}

TEST(Replies, OllamaVersionAndModels) {
  versionReply v;
  ASSERT_TRUE(decodeReply(R"({"version":"0.5.7"})", v));
  EXPECT_EQ(v.Version, "0.5.7");
  EXPECT_FALSE(decodeReply(R"({"version":5})", v));

  psReply ps;
  ASSERT_TRUE(decodeReply(
      R"({"models":[{"name":"a:1","model":"a","size_vram":1073741824},{"Name":"b","SIZE_VRAM":null}]})",
      ps));
  ASSERT_TRUE(ps.Models);
  ASSERT_EQ(ps.Models->size(), 2u);
  EXPECT_EQ((*ps.Models)[0].size_vram, 1073741824u);
  // A null size stays unset rather than 0, which is what makes probeOllama leave VRAM out.
  EXPECT_FALSE((*ps.Models)[1].size_vram);

  // An empty list differs from none: probeOllama reports a server with 0 models for the first and
  // rejects the endpoint for the other two.
  psReply empty, absent, null;
  ASSERT_TRUE(decodeReply(R"({"models":[]})", empty));
  EXPECT_TRUE(empty.Models && empty.Models->empty());
  ASSERT_TRUE(decodeReply(R"({"other":1})", absent));
  EXPECT_FALSE(absent.Models);
  ASSERT_TRUE(decodeReply(R"({"models":null})", null));
  EXPECT_FALSE(null.Models);

  // Sizes must be whole and not negative; one bad element fails the entire reply.
  const char* bad[] = {
      R"({"models":{}})",
      R"({"models":["a"]})",
      R"({"models":[{"size_vram":1.5}]})",
      R"({"models":[{"size_vram":-1}]})",
      R"({"models":[{"name":1}]})",
  };
  for (const char* text : bad) {
    psReply x;
    EXPECT_FALSE(decodeReply(text, x)) << text;
  }
}

TEST(ConfigQueue, NewestWinsAndWakes) {
  configQueue q;
  int wakes = 0;
  q.onPut([&] { ++wakes; });
  // Nothing was put yet, so take returns at once with no value.
  EXPECT_FALSE(q.take());
  q.put(ports(1, 0, 0));
  q.put(ports(2, 0, 0));
  // Each put wakes the reader, even when it replaces a waiting entry, so two wakes here stand for
  // a single configuration.
  EXPECT_EQ(wakes, 2);
  auto got = q.take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Brenik, 2);
  // The first take emptied the slot.
  EXPECT_FALSE(q.take());
  q.onPut({});
  q.put(ports(3, 0, 0));
  // The put went through without a wake-up, as the empty function had removed it.
  EXPECT_EQ(wakes, 2);
}

TEST(CheckConfig, WindowJsonAIPart) {
  // As the start-up read hands it on: the record when the text decodes, else unusable.
  auto fromText = [](std::string_view text) {
    // Failed decoding also gives no record, so the flag is what separates a broken file from a
    // missing one.
    auto stored = decodePlacement(text);
    return aiConfigFrom(stored, !stored);
  };
  EXPECT_EQ(aiConfigFrom(std::nullopt, false), aiConfig{}) << "no window.json: the defaults";
  auto pinned = fromText(R"({"AI":{"Off":false,"Brenik":9001,"ollama":5000}})");
  ASSERT_TRUE(pinned);
  // The lower-case "ollama" key is accepted, and Solvar, absent from the text, stays at 0.
  EXPECT_EQ(*pinned, ports(9001, 0, 5000));
  EXPECT_FALSE(fromText("not json"));
  // 70000 is above the 16-bit limit of 65535; the record is refused instead of wrapping to 4464.
  EXPECT_FALSE(fromText(R"({"AI":{"Brenik":70000}})"));
}

}  // namespace
}  // namespace monitor
