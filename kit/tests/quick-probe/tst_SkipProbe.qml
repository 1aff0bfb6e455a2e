// Not one of the kit's view tests: the run of the view tests under CI=true is pointed at this
// folder to show that a skipped view test fails there.
import QtQuick
import QtTest

TestCase {
    name: "SkipProbe"

    function test_runs() { compare(1 + 1, 2) }
    function test_skips() { skip("the probe's facility is missing") }
}
