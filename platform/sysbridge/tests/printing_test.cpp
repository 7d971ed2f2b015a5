/*
 * Runs print queues, jobs, scanners and driverless discovery against the JSON device state that
 * the fixture provides. Changes go through the public calls and are then checked by reading queues
 * and jobs again. Faults are set per operation name in the same state, and removing its "printing"
 * part stands for a service that is not running.
 */
#include <sysbridge/printing.hpp>

#include "device_fixture.hpp"

namespace sysbridge::printing {
namespace {

using device::Json;

class PrintingTest : public sysbridge::testing::DeviceTest {
  protected:
    // The result points into the vector passed in and is valid only as long as that vector. Tests
    // that use the pointer later keep the vector in a local; a temporary is enough when the member
    // is read in the same expression. An unknown name gives null.
    const PrintQueue* queue(const std::vector<PrintQueue>& qs, const std::string& name) {
        for (const auto& q : qs)
            if (q.name == name) return &q;
        return nullptr;
    }
    // Reads the jobs anew on each call, so it shows the state after the latest operation. An
    // absent job gives no value, which is how a test sees that a job is gone.
    std::optional<JobState> job_state(const std::string& id) {
        auto all = jobs();
        for (const auto& j : *all)
            if (j.id == id) return j.state;
        return std::nullopt;
    }
};

TEST_F(PrintingTest, ReadsQueuesJobsAndScanners) {
    auto qs = queues();
    ASSERT_TRUE(qs) << qs.error();
    ASSERT_EQ(qs->size(), 2u);
    const auto* office = queue(*qs, "Office_LaserJet");
    ASSERT_NE(office, nullptr);
    EXPECT_TRUE(office->is_default);
    EXPECT_EQ(office->state, QueueState::Printing);
    ASSERT_TRUE(office->supplies);
    EXPECT_EQ(office->supplies->at(0).level, 42);
    const auto* home = queue(*qs, "Home_Inkjet");
    EXPECT_EQ(home->state, QueueState::Paused);
    // This supply exists but has no level, which must stay distinct from a level of 0.
    EXPECT_FALSE(home->supplies->at(3).level);

    auto js = jobs();
    ASSERT_TRUE(js);
    ASSERT_EQ(js->size(), 3u);
    EXPECT_EQ(js->at(0).progress_percent(), 16u);  // 2 of 12
    EXPECT_FALSE(js->at(1).progress_percent());    // nothing completed yet
    EXPECT_EQ(js->at(2).state, JobState::Held);

    auto sc = scanners();
    ASSERT_TRUE(sc);
    ASSERT_EQ(sc->size(), 1u);
    EXPECT_EQ(sc->at(0).title, "Epson ET-2850");
}

TEST(PrintJobProgress, Percentages) {
    struct Case {
        std::optional<std::uint32_t> done, total, pct;
    };
    // The percentage is cut, not rounded: 1 of 3 gives 33. 9 of 3 is held at 100, and a total of 0
    // or a missing count gives no value. In the last case 4000000000 * 100 does not fit in 32
    // bits, so the product needs a wider type.
    const Case cases[] = {{0, 4, 0},
                          {1, 3, 33},
                          {3, 3, 100},
                          {9, 3, 100},
                          {1, 0, std::nullopt},
                          {std::nullopt, 3, std::nullopt},
                          {2, std::nullopt, std::nullopt},
                          {4000000000u, 4000000000u, 100}};
    for (const auto& c : cases) {
        PrintJob j;
        j.impressions_completed = c.done;
        j.impressions_total = c.total;
        EXPECT_EQ(j.progress_percent(), c.pct);
    }
}

TEST_F(PrintingTest, DiscoveredPrinterIsAddedOnceAsAQueue) {
    auto found = discover_driverless();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 2u);
    const auto brother = found->at(0);
    ASSERT_TRUE(add_driverless(brother.identifier, brother.name));
    // The vector is taken out of the temporary result, so the pointer that queue returns below
    // stays valid.
    auto qs = *queues();
    ASSERT_EQ(qs.size(), 3u);
    const auto* added = queue(qs, "Brother_HL-L2350DW");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->state, QueueState::Ready);
    EXPECT_TRUE(added->accepting_jobs);
    EXPECT_FALSE(added->is_default);
    EXPECT_EQ(discover_driverless()->size(), 1u);  // not offered again
    EXPECT_FAILS_UNCHANGED(add_driverless(brother.identifier, brother.name),
                           "already added as queue \"Brother_HL-L2350DW\"");
    // Three ways to be refused: a well-formed address that discovery does not know, a scheme other
    // than a printer's, and a host with a space in it.
    EXPECT_FAILS_UNCHANGED(add_driverless("ipp://ghost.local:631/ipp/print", "Ghost"),
                           "was not found on the network");
    EXPECT_FAILS_UNCHANGED(add_driverless("http://x/", "X"), "is not a driverless printer address");
    EXPECT_FAILS_UNCHANGED(add_driverless("ipp://a b/", "X"),
                           "is not a driverless printer address");
}

TEST_F(PrintingTest, QueueOperations) {
    ASSERT_TRUE(set_default("Home_Inkjet"));
    auto qs = *queues();
    EXPECT_TRUE(queue(qs, "Home_Inkjet")->is_default);
    // Choosing a new default must also clear the old one, so that two queues never claim it at
    // once.
    EXPECT_FALSE(queue(qs, "Office_LaserJet")->is_default);

    ASSERT_TRUE(set_enabled("Home_Inkjet", true));
    EXPECT_EQ(queue(*queues(), "Home_Inkjet")->state, QueueState::Ready);
    ASSERT_TRUE(set_enabled("Office_LaserJet", false));
    EXPECT_EQ(queue(*queues(), "Office_LaserJet")->state, QueueState::Paused);

    // Home_Inkjet is the default at this point, so removing it also tests what happens to the
    // default.
    ASSERT_TRUE(remove_queue("Home_Inkjet"));
    qs = *queues();
    ASSERT_EQ(qs.size(), 1u);
    EXPECT_TRUE(qs[0].is_default);             // the default moved to the remaining queue
    EXPECT_FALSE(job_state("Home_Inkjet-7"));  // its jobs went with it

    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the braced list could not be deduced.
    for (auto call :
         {+[] { return set_default("Nope"); }, +[] { return set_enabled("Nope", true); },
          +[] { return remove_queue("Nope"); }})
        EXPECT_FAILS_UNCHANGED(call(), "printer queue \"Nope\" does not exist");
}

TEST_F(PrintingTest, JobOperations) {
    // The steps build on each other: canceling ends the job, a second cancel is therefore refused,
    // and only then does a retry bring it back to Waiting.
    ASSERT_TRUE(cancel_job("Office_LaserJet-119"));
    EXPECT_EQ(job_state("Office_LaserJet-119"), JobState::Canceled);
    EXPECT_FAILS_UNCHANGED(cancel_job("Office_LaserJet-119"), "has already ended (canceled)");
    ASSERT_TRUE(retry_job("Office_LaserJet-119"));
    EXPECT_EQ(job_state("Office_LaserJet-119"), JobState::Waiting);
    EXPECT_FAILS_UNCHANGED(retry_job("Office_LaserJet-118"),
                           "cannot be retried while it is printing");
    ASSERT_TRUE(retry_job("Home_Inkjet-7"));
    EXPECT_FAILS_UNCHANGED(cancel_job("42"), "print job \"42\" does not exist");
    EXPECT_FAILS_UNCHANGED(retry_job("42"), "print job \"42\" does not exist");
}

TEST_F(PrintingTest, FaultsFailEveryCallAndChangeNothing) {
    const char* reads[] = {"printing.queues", "printing.jobs", "printing.scanners",
                           "printing.discover_driverless"};
    // Each fault is tied to one operation name, so every read needs its own.
    for (const char* op : reads) set_fault(op, "cupsd is not responding");
    EXPECT_EQ(queues().error(), "cupsd is not responding");
    EXPECT_EQ(jobs().error(), "cupsd is not responding");
    EXPECT_EQ(scanners().error(), "cupsd is not responding");
    EXPECT_EQ(discover_driverless().error(), "cupsd is not responding");

    struct Case {
        const char* op;
        std::function<std::expected<void, std::string>()> call;
    };
    // The queue and job names are ones for which the same operations succeed in the tests above,
    // so a failure here comes from the fault and not from the arguments.
    const Case writes[] = {
        {"printing.add_driverless",
         [] { return add_driverless("ipp://brother-hl-l2350.local:631/ipp/print", "B"); }},
        {"printing.set_default", [] { return set_default("Home_Inkjet"); }},
        {"printing.set_enabled", [] { return set_enabled("Home_Inkjet", true); }},
        {"printing.remove_queue", [] { return remove_queue("Home_Inkjet"); }},
        {"printing.cancel_job", [] { return cancel_job("Office_LaserJet-119"); }},
        {"printing.retry_job", [] { return retry_job("Home_Inkjet-7"); }},
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(c.op);
        set_fault(c.op, "not authorized");
        EXPECT_FAILS_UNCHANGED(c.call(), "not authorized");
    }
    // The faults are cleared along with the printing data; otherwise queues would still answer
    // with the earlier cupsd message and not with the missing service.
    edit([](Json& d) {
        d["faults"] = Json::object();
        d.erase("printing");
    });
    EXPECT_EQ(queues().error(), "the printing service is not running");
}

}  // namespace
}  // namespace sysbridge::printing
