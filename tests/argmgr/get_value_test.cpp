// GetValue: the "NA" marker and the "$" references to settings and to other options.

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "argmgr/argmgr.h"
#include "argmgr_support.h"

namespace {

struct DollarCase {
    const char* value;     // given to "-v"
    const char* expected;  // GetValue("-v")
};

// Options: -p and -P (given), -q (given, its value holds a "$"), -x (given nowhere), and
// -v, the value under test.
class GetValueTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The settings store (on Windows the registry) answers SPCH_TRN; the environment's
        // SPCH_TRN must lose.
#if defined(_WIN32)
        registry_.emplace("/store/train");
        ASSERT_TRUE(registry_->ok());
#else
        std::filesystem::path key = Path("reg/SOFTWARE/Qel/Kelvarine/Engine/Directories");
        std::filesystem::create_directories(key);
        WriteFile("reg/SOFTWARE/Qel/Kelvarine/Engine/Directories/Train", "/store/train\n");
        Set("SPCH_REGISTRY", Path("reg").c_str());
#endif
        Set("SPCH_TRN", "/env/trn");
        Set("TAMRILL_DIR", "/env/dir");
        Set("TA_DIR", "/env/ta");
        Set("T_DIR", "/wrong/underscore");
        Set("T", "/wrong/single");
        Set("TAMRILL_DOLLAR", "a$p");
        SetEnvironment("PRI_X", nullptr);
    }
    void TearDown() override {
        for (const char* name : names_) SetEnvironment(name, nullptr);
#if defined(_WIN32)
        registry_.reset();
#endif
        TempDirTest::TearDown();
    }
    void Set(const char* name, const char* value) {
        SetEnvironment(name, value);
        names_.push_back(name);
    }

    std::vector<const char*> names_;
#if defined(_WIN32)
    std::optional<testsupport::TrainInRegistry> registry_;
#endif
};

TEST_F(GetValueTest, DollarTable) {
    const std::string longTail(300, 'z');
    const std::string longValue = "$p/" + longTail;
    const std::string longExpected = "/data/l3.pri/" + longTail;
    const DollarCase cases[] = {
        // settings: the store, the environment, a lower-case name
        {"$SPCH_TRN/sub/f.bin", "/store/train/sub/f.bin"},
        {"$TAMRILL_DIR/x", "/env/dir/x"},
        {"$tamrill_dir/x", "/env/dir/x"},
        {"pre$TAMRILL_DIR", "pre/env/dir"},
        // "_" belongs to a name only from its third character on
        {"$TA_DIR/f", "/env/ta/f"},
        {"$T_DIR", "$T_DIR"},
        // one name character then another character: always an option reference
        {"$T/x", "$T/x"},
        // a name of two or more that finds no setting: its first letter is the option
        {"$pri_x",
         "/data/l3.pri"
         "ri_x"},
        // option references, case-sensitive
        {"$p.ext", "/data/l3.pri.ext"},
        {"$P.ext", "/upper.ext"},
        {"$x/f", "NA/f"},
        {"$z", "$z"},
        // what is put in is not scanned again
        {"$q", "Q$p"},
        {"$TAMRILL_DOLLAR", "a$p"},
        // a "$" at the end stays, "$$" stays without a "-$" option, self-reference once
        {"abc$", "abc$"},
        {"$", "$"},
        {"a$$b", "a$$b"},
        {"x$vy", "xx$vyy"},
        // a value "NA" is given as it is
        {"NA", "NA"},
        // no 99-character working text
        {longValue.c_str(), longExpected.c_str()},
    };
    for (const DollarCase& c : cases) {
        Args args{"tamrill", "-p/data/l3.pri", "-P/upper", "-qQ$p", std::string("-v") + c.value};
        ArgMgr mgr;
        mgr.Declare("-p L3 Priors File", nullptr);
        mgr.Declare("-P Upper", nullptr);
        mgr.Declare("-q Holds a dollar", nullptr);
        mgr.Declare("-x Given nowhere", nullptr);
        mgr.Declare("-v Value under test", nullptr);
        mgr.Parse(args.argc(), args.argv());
        EXPECT_EQ(mgr.GetValue("-v"), c.expected) << "value " << c.value;
    }
}

TEST_F(GetValueTest, DollarDollarIsAReferenceWhenADollarOptionExists) {
    Args args{"tamrill", "-$cash", "-va$$b"};
    ArgMgr mgr;
    mgr.Declare("-$ Dollar", nullptr);
    mgr.Declare("-v Value", nullptr);
    mgr.Parse(args.argc(), args.argv());
    EXPECT_EQ(mgr.GetValue("-v"), "acashb");
}

TEST_F(GetValueTest, NotAvailableAndEmptyValues) {
    Args args{"tamrill", "-p", "-nrun1"};
    ArgMgr mgr;
    mgr.Declare("-p Priors", nullptr);
    mgr.Declare("-n Run name", nullptr);
    mgr.Declare("-x Never given", nullptr);
    mgr.Parse(args.argc(), args.argv());
    EXPECT_EQ(mgr.GetValue("-p"), "");       // the flag alone: empty, not "NA"
    EXPECT_EQ(mgr.GetValue("-x"), "NA");     // declared, given nowhere
    EXPECT_EQ(mgr.GetValue("-z"), "NA");     // never declared
    EXPECT_EQ(mgr.GetValue("-nX"), "run1");  // only the first two characters count
    EXPECT_EQ(mgr.GetValue("-N"), "NA");
}

}  // namespace
