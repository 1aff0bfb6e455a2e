/*
 * Checks the English wording that AppConcernText builds from application concerns: a headline for
 * the whole list, a reason line for one concern, and a summary line that depends on how many there
 * are. Three small builders each set one kind of trouble on a concern, and tests combine kinds by
 * filling in further fields afterwards. Expected strings are compared in full, so a change of
 * wording, separator or rounding has to be made here too. Elapsed times are measured against one
 * fixed instant passed in as the present, which keeps the results independent of the real clock.
 */
#include <gtest/gtest.h>

#include <limits>

#include "monitor/AppConcernText.h"

namespace sorvanto::monitor {
namespace app_concern_text_tests {

using namespace std::chrono_literals;
using Concern = RunningAppsMonitor::Concern;

const Date kNow = dateFromUnixSeconds(1'800'000'000);

Concern hung(const std::string& name, Date since = kNow - 120s) {
    Concern concern;
    concern.id = name;
    concern.name = name;
    concern.notRespondingSince = since;
    return concern;
}

Concern busy(const std::string& name, double fraction) {
    Concern concern;
    concern.id = name;
    concern.name = name;
    concern.cpuFraction = fraction;
    return concern;
}

// Sizes are expected in decimal units: 5'000'000'000 bytes reads "5 GB", where binary units would
// give about 4.66.
Concern large(const std::string& name, std::uint64_t bytes) {
    Concern concern;
    concern.id = name;
    concern.name = name;
    concern.footprint = bytes;
    return concern;
}

// One concern gets a headline naming only its most pressing kind: not responding, then CPU, then
// memory. Several are counted instead, and a single hung one among them changes "use a lot of
// resources" to "need attention".
TEST(AppConcernText, HeadlineByCountAndKind) {
    Concern both = busy("Editor", 0.9);
    both.footprint = 5'000'000'000;
    Concern hungAndBusy = hung("Mail");
    hungAndBusy.cpuFraction = 1.0;
    const struct {
        std::vector<Concern> concerns;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{hung("Mail")}, "Mail is not responding"},
        {{hungAndBusy}, "Mail is not responding"},
        {{large("Photos", 5'000'000'000)}, "Photos uses a lot of memory"},
        {{busy("Compiler", 0.85)}, "Compiler uses a lot of CPU"},
        {{both}, "Editor uses a lot of CPU"},
        {{busy("A", 1), large("B", 1)}, "2 apps use a lot of resources"},
        {{hung("A"), busy("B", 1), large("C", 1)}, "3 apps need attention, 1 not responding"},
        {{hung("A"), hung("B")}, "2 apps need attention, 2 not responding"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppConcernText::headline(c.concerns), c.text) << c.text;
}

// Unlike the headline, the reason keeps each kind that is set, in the order hang, CPU, memory.
// Durations under a minute are left out.
TEST(AppConcernText, ReasonLineParts) {
    // 3900 s is 3600 + 300, hence "1h 5m"; 0.875 is exact in binary, so 87.5 is a true half and
    // rounds to 88.
    Concern all = hung("Mail", kNow - 3900s);
    all.cpuFraction = 0.875;
    all.footprint = 5'000'000'000;
    Concern twoMinutesBusy = hung("Mail", kNow - 120s);
    twoMinutesBusy.cpuFraction = 0.93;
    const struct {
        Concern concern;
        std::string text;
    } cases[] = {
        {hung("A", kNow - 59s), "Not responding"},
        {hung("A", kNow - 60s), "Not responding for 1m"},
        {hung("A", kNow + 3600s), "Not responding"},  // a clock set back
        {hung("A", kNow - 2 * 86400s - 3 * 3600s), "Not responding for 2d 3h"},
        {twoMinutesBusy, "Not responding for 2m \u00B7 CPU 93% for the last minute"},
        {busy("A", 0.8), "CPU 80% for the last minute"},
        {busy("A", 1.25), "CPU 125% for the last minute"},
        {busy("A", 0.875), "CPU 88% for the last minute"},  // halves away from zero
        {busy("A", 0.005), "CPU 1% for the last minute"},
        {busy("A", std::numeric_limits<double>::quiet_NaN()), "CPU 0% for the last minute"},
        {large("A", 5'000'000'000), "Memory 5 GB"},
        {large("A", std::numeric_limits<std::uint64_t>::max()), "Memory 9.22 EB"},  // capped, not negative
        {all, "Not responding for 1h 5m \u00B7 CPU 88% for the last minute \u00B7 Memory 5 GB"},
        {Concern{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AppConcernText::reason(c.concern, kNow), c.text) << c.text;
}

// The detail follows the count: nothing for none, the concern's own reason for one, a fixed prompt
// for two.
TEST(AppConcernText, SummaryLineAndFixedSentences) {
    EXPECT_EQ(AppConcernText::summaryDetail({}, kNow), "");
    EXPECT_EQ(AppConcernText::summaryDetail({busy("A", 0.8)}, kNow), "CPU 80% for the last minute");
    EXPECT_EQ(AppConcernText::summaryDetail({busy("A", 0.8), hung("B")}, kNow), "Review them to quit or ignore.");
    EXPECT_EQ(AppConcernText::allClear(true), "All apps respond and use normal resources.");
    EXPECT_EQ(AppConcernText::allClear(false),
              "All apps use normal resources. This computer cannot report unresponsive apps.");
    // A name is put in as it stands, placeholders and all.
    EXPECT_EQ(AppConcernText::forceQuitQuestion("100%@ Mail"), "Force quit 100%@ Mail? Unsaved changes will be lost.");
}

}  // namespace app_concern_text_tests
}  // namespace sorvanto::monitor
