/*
 * Pins the JSON form of a sample for an empty record, a filled one, and one whose lists exist but
 * hold nothing. The first two compare the whole text, so a renamed, moved or dropped key fails.
 * The filled text is also parsed back to check that escaping and number formatting kept the
 * values.
 */
#include "core/sample.h"

#include <gtest/gtest.h>

#include "core/json_read.h"

namespace monitor {
namespace {

// Plain numbers start as 0 and optional ones as null, so a reader can tell an unmeasured value
// from a measured zero.
TEST(SampleJson, EmptyRecordHasEveryKeyInOrder) {
  EXPECT_EQ(toJSON(sample{}),
            R"({"Self":null,"AI":null,"ComputerName":"","Logical":null,"Drives":"","Selection":"",)"
            R"("Processor":"","Threads":0,"MHz":null,"Temp":null,"Watts":null,"RPM":null,)"
            R"("FPS":null,"Uptime":0,"Disks":null,"DiskRates":null,"Time":0,"Game":false,)"
            R"("CPU":null,"Used":null,"Total":null,"RX":null,"TX":null,"GPU":null})");
}

TEST(SampleJson, FullRecordMatchesFixture) {
  sample s;
  auto self = std::make_shared<appUsage>();
  self->Time = 1700000000000, self->CPU = 0.5, self->Memory = 80, self->HostCPU = 0.25;
  self->HostMemory = 40, self->Views = 3, self->Shared = true;
  s.Self = self;
  auto ai = std::make_shared<aiSnapshot>();
  ai->Config.Ollama = 11434;
  // Filled by position in the order of aiServer's members: Port 11434, Rate 42.5, VRAM 4.0, Models
  // 1. Reordering those members changes what this line means.
  ai->Servers.push_back({"Ollama", "llama3", "generating", 11434, 42.5, 4.0, 1, false});
  ai->Checked = 1700000000100;
  s.AI = ai;
  s.ComputerName = "desk<&>";
  // The middle processor has no value and must hold its place as null, so the third stays third:
  // [12.5,null,100].
  s.Logical = std::vector<optNumber>{12.5, std::nullopt, 100.0};
  s.info.Drives = "CD";
  s.info.Processor = "AMD Ryzen 7";
  s.info.Threads = 3;
  s.info.MHz = 3400.0;
  s.info.Uptime = 86400;
  // Model to Checked are set through health, but the text expects them flat beside Number and
  // Drive.
  volume v;
  v.health.Model = "Disk";
  v.health.Bus = "NVMe";
  v.health.Temp = 41;
  v.health.Warning = false;
  v.health.Checked = 5;
  v.Number = 0;
  v.Drive = "C:";
  v.Free = 100.25;
  v.Total = 476.5;
  s.info.Disks = std::make_shared<volumeList>(volumeList{v});
  s.info.DiskRates = std::make_shared<diskRateMap>(diskRateMap{{"C:", {1024.0, std::nullopt}}});
  s.Time = 1700000000250;
  s.Game = true;
  s.CPU = 0.1;
  s.Used = 50.0;
  // Large enough for exponent form: expected as 1e+21, while 50.0 is expected as 50.
  s.Total = 1e21;
  // The smallest positive double; it must survive writing and reading without becoming 0.
  s.RX = 5e-324;
  auto gpu = std::make_shared<gpuInfo>();
  gpu->Load = 99, gpu->Name = "GPU", gpu->Source = "NVIDIA NVML", gpu->Temp = 60;
  s.GPU = gpu;

  const std::string expected =
      R"({"Self":{"Time":1700000000000,"CPU":0.5,"GPU":null,"Memory":80,"HostCPU":0.25,)"
      R"("HostMemory":40,"Views":3,"Partial":false,"Shared":true},)"
      R"("AI":{"Config":{"Off":false,"Brenik":0,"Solvar":0,"Ollama":11434},"Servers":[)"
      R"({"Service":"Ollama","Model":"llama3","State":"generating","Port":11434,"Rate":42.5,)"
      R"("VRAM":4,"Models":1,"Locked":false}],"Checked":1700000000100},)"
      R"("ComputerName":"desk\u003c\u0026\u003e","Logical":[12.5,null,100],"Drives":"CD",)"
      R"("Selection":"","Processor":"AMD Ryzen 7","Threads":3,"MHz":3400,"Temp":null,)"
      R"("Watts":null,"RPM":null,"FPS":null,"Uptime":86400,"Disks":[{"Model":"Disk","Bus":"NVMe",)"
      R"("Source":"","Temp":41,"Wear":null,"Spare":null,"Hours":null,"MediaErrors":null,)"
      R"("Pending":null,"Reallocated":null,"OfflineErrors":null,"Warning":false,"Checked":5,)"
      R"("Number":0,"Drive":"C:","Free":100.25,"Total":476.5}],)"
      R"("DiskRates":{"C:":{"Read":1024,"Write":null}},"Time":1700000000250,"Game":true,)"
      R"("CPU":0.1,"Used":50,"Total":1e+21,"RX":5e-324,"TX":null,"GPU":{"Load":99,"Name":"GPU",)"
      R"("Source":"NVIDIA NVML","MHz":null,"Fan":null,"Memory":null,"Total":null,"Temp":60,)"
      R"("Watts":null}})";
  std::string got = toJSON(s);
  EXPECT_EQ(got, expected);
  // It reads back as the same values.
  auto doc = json::parse(got);
  // Stops the test before doc is dereferenced if the text does not parse.
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["ComputerName"], "desk<&>");
  EXPECT_EQ((*doc)["Total"].get<double>(), 1e21);
  EXPECT_EQ((*doc)["RX"].get<double>(), 5e-324);
  EXPECT_EQ((*doc)["Logical"][1], nullptr);
}

TEST(SampleJson, EmptyListsAreNull) {
  sample s;
  // A list that exists but is empty; a null pointer would not exercise the empty() check.
  s.info.Disks = std::make_shared<volumeList>();
  auto ai = std::make_shared<aiSnapshot>();
  s.AI = ai;
  std::string got = toJSON(s);
  EXPECT_NE(got.find(R"("Disks":null)"), std::string::npos);
  EXPECT_NE(got.find(R"("Servers":null)"), std::string::npos);
}

}  // namespace
}  // namespace monitor
