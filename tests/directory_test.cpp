// What a real directory makes of the export, and what the import makes of
// the directory's own output: slapd (mdb) on 127.0.0.1, started by the test
// in its scratch directory and ended on every path. A file of every method
// and a locked entry goes in with ldapadd; ldapwhoami binds with each right
// password and is refused with a wrong one and for the locked user; what
// ldapsearch -LLL prints reads back as the same entries. Then a second slapd
// replicates the first (syncrepl): an export added to the provider binds on
// the consumer, and so does a password changed with the program, exported
// as changes and applied with ldapmodify.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit_servers.hpp"
#include "pty_run.hpp"

namespace quillet::testing {
namespace {

const std::string SUFFIX = "dc=example,dc=org";
const std::string BASE = "ou=people," + SUFFIX;
const std::string ADMIN = "cn=admin," + SUFFIX;
const std::string SECRET = "secret";

const char* const TOOLS[] = {"/usr/sbin/slapd", "/usr/bin/ldapadd", "/usr/bin/ldapmodify",
                             "/usr/bin/ldapwhoami", "/usr/bin/ldapsearch"};

// slapd in `dir` on 127.0.0.1:`port`: the mdb database of SUFFIX, with
// `more` at the end of its configuration (a consumer's syncrepl). Anonymous
// users may bind (auth on userPassword); the rootdn reads everything.
class Slapd {
public:
    Slapd(const std::string& dir, int port, const std::string& more)
        : dir_(dir), url_("ldap://127.0.0.1:" + std::to_string(port)) {
        make_dir_at(dir_ + "/db");
        write_file(dir_ + "/slapd.conf",
                   "include /etc/ldap/schema/core.schema\n"
                   "include /etc/ldap/schema/cosine.schema\n"
                   "include /etc/ldap/schema/inetorgperson.schema\n"
                   "modulepath /usr/lib/ldap\nmoduleload back_mdb\nmoduleload syncprov\n"
                   "pidfile " +
                       dir_ + "/slapd.pid\nargsfile " + dir_ +
                       "/slapd.args\n"
                       "database mdb\nsuffix \"" +
                       SUFFIX + "\"\nrootdn \"" + ADMIN +
                       "\"\n"
                       "rootpw " +
                       SECRET + "\ndirectory " + dir_ +
                       "/db\n"
                       "overlay syncprov\n"
                       "access to attrs=userPassword by anonymous auth by * none\n"
                       "access to * by * read\n" +
                       more);
        process_ =
            std::make_unique<Spawned>(std::vector<std::string>{"slapd", "-f", dir_ + "/slapd.conf",
                                                               "-h", url_ + "/", "-d", "0"},
                                      dir_ + "/slapd.log");
    }

    // Waits (at most 10 s) until it answers an anonymous bind.
    ::testing::AssertionResult ready() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (!process_->running()) {
                return ::testing::AssertionFailure() << "slapd ended: " << log();
            }
            if (run_tool({"ldapwhoami", "-x", "-H", url_}, dir_).status == 0) {
                return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ::testing::AssertionFailure() << "slapd does not answer: " << log();
    }

    const std::string& url() const { return url_; }
    std::string log() const { return read_file(dir_ + "/slapd.log"); }

    // ldapadd or ldapmodify of `ldif` as the rootdn.
    ToolRun as_admin(const char* tool, const std::string& ldif) const {
        return run_tool({tool, "-x", "-H", url_, "-D", ADMIN, "-w", SECRET}, dir_, ldif);
    }

    // Whether `user` binds with `password`.
    bool binds(const std::string& user, const std::string& password) const {
        return run_tool({"ldapwhoami", "-x", "-H", url_, "-D", "uid=" + user + "," + BASE, "-w",
                         password},
                        dir_)
                   .status == 0;
    }

    // Waits (at most 10 s) until binds(user, password) is `want`.
    bool comes_to(const std::string& user, const std::string& password, bool want) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (binds(user, password) == want) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    static void make_dir_at(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }

    std::string dir_;
    std::string url_;
    std::unique_ptr<Spawned> process_;
};

const std::string TOP = "dn: " + SUFFIX +
                        "\nobjectClass: dcObject\nobjectClass: organization\no: example\n"
                        "dc: example\n\ndn: " +
                        BASE + "\nobjectClass: organizationalUnit\nou: people\n\n";

// The methods and their options, each user "<method>" with password "ok-<method>".
const std::vector<std::vector<std::string>> METHODS = {
    {"des"}, {"md5"}, {"sha256"}, {"sha512"}, {"bcrypt", "--cost=4"}, {"yescrypt", "--cost=1"}};

class Directory : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : TOOLS) {
            if (::access(tool, X_OK) != 0) {
                if (checks_required()) {
                    FAIL() << "cannot run, " << tool
                           << " is not installed (every check must run here)";
                }
                GTEST_SKIP() << tool
                             << " is not installed (install the Debian packages slapd "
                                "and ldap-utils)";
            }
        }
        base_ = scratch_.path();
        pw_ = base_ + "/pw";
    }

    // The servers end before the scratch directory goes, also after a failure.
    void TearDown() override {
        consumer_.reset();
        provider_.reset();
    }

    // Starts slapd in `name` (a consumer of `provider` when given).
    std::unique_ptr<Slapd> start(const std::string& name, const Slapd* provider = nullptr) {
        const int port = free_port();
        EXPECT_GT(port, 0);
        std::string more;
        if (provider != nullptr) {
            more = "syncrepl rid=001 provider=" + provider->url() +
                   " type=refreshAndPersist retry=\"1 +\" searchbase=\"" + SUFFIX +
                   "\" bindmethod=simple binddn=\"" + ADMIN + "\" credentials=" + SECRET + "\n";
        }
        EXPECT_EQ(::mkdir((base_ + "/" + name).c_str(), 0700), 0);
        return std::make_unique<Slapd>(base_ + "/" + name, port, more);
    }

    Outcome quillet(std::vector<std::string> args, const std::string& input = "") {
        Options o = inside(base_);
        o.terminal = false;
        return run_script(std::move(args), input, o);
    }

    // A file of a user of every method and "locked", whose entry is locked.
    void make_users() {
        write_file(pw_, "");
        for (const std::vector<std::string>& m : METHODS) {
            std::vector<std::string> args{"--stdin", "--method=" + m[0]};
            args.insert(args.end(), m.begin() + 1, m.end());
            args.insert(args.end(), {pw_, m[0]});
            const Outcome r = quillet(args, "ok-" + m[0] + "\n");
            ASSERT_EQ(r.status, 0) << r.err;
        }
        ASSERT_EQ(quillet({"--stdin", "--method=sha512", pw_, "locked"}, "ok-locked\n").status, 0);
        ASSERT_EQ(quillet({"--lock", pw_, "locked"}).status, 0);
    }

    std::string exported(const std::vector<std::string>& more) {
        std::vector<std::string> args{"--ldif=" + pw_, "--base=" + BASE};
        args.insert(args.end(), more.begin(), more.end());
        const Outcome r = quillet(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    ScratchDir scratch_;
    std::string base_;
    std::string pw_;
    std::unique_ptr<Slapd> provider_;
    std::unique_ptr<Slapd> consumer_;
};

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(Directory, EveryMethodBindsWithItsPasswordAndTheSearchReadsBack) {
    ASSERT_NO_FATAL_FAILURE(make_users());
    provider_ = start("provider");
    ASSERT_TRUE(provider_->ready());
    ToolRun r = provider_->as_admin("ldapadd", TOP + exported({"--"}));
    ASSERT_EQ(r.status, 0) << r.err;

    for (const std::vector<std::string>& m : METHODS) {
        EXPECT_TRUE(provider_->binds(m[0], "ok-" + m[0])) << m[0];
        EXPECT_FALSE(provider_->binds(m[0], "no-" + m[0])) << m[0];
    }
    EXPECT_FALSE(provider_->binds("locked", "ok-locked"));
    EXPECT_FALSE(provider_->binds("nobody", "ok-des"));

    // What the directory prints (base64 passwords, folded lines, the entry of
    // the base among them) reads back as the same entries, in its order.
    r = run_tool(
        {"ldapsearch", "-LLL", "-x", "-H", provider_->url(), "-D", ADMIN, "-w", SECRET, "-b", BASE},
        base_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("userPassword:: "), std::string::npos) << r.out;
    write_file(base_ + "/search.ldif", r.out);
    const Outcome back =
        quillet({"--batch", "--ldif", "--quiet", "-c", base_ + "/back", base_ + "/search.ldif"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(sorted_lines(read_file(base_ + "/back")), sorted_lines(read_file(pw_)));
    EXPECT_EQ(sorted_lines(read_file(pw_)).size(), METHODS.size() + 1);
}

TEST_F(Directory, AConsumerBindsWithTheExportAndAChangedPassword) {
    ASSERT_NO_FATAL_FAILURE(make_users());
    provider_ = start("provider");
    ASSERT_TRUE(provider_->ready());
    ToolRun r = provider_->as_admin("ldapadd", TOP);
    ASSERT_EQ(r.status, 0) << r.err;
    consumer_ = start("consumer", provider_.get());
    ASSERT_TRUE(consumer_->ready());

    r = provider_->as_admin("ldapadd", exported({"--active"}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::vector<std::string>& m : METHODS) {
        EXPECT_TRUE(consumer_->comes_to(m[0], "ok-" + m[0], true)) << m[0] << consumer_->log();
    }
    EXPECT_FALSE(consumer_->binds("locked", "ok-locked"));  // --active left it out

    // A password changed in the file, as a change to the provider.
    ASSERT_EQ(quillet({"--stdin", pw_, "yescrypt"}, "changed\n").status, 0);
    const std::string changes = exported({"--changes", "--active"});
    EXPECT_NE(changes.find("changetype: modify"), std::string::npos);
    r = provider_->as_admin("ldapmodify", changes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(consumer_->comes_to("yescrypt", "changed", true)) << consumer_->log();
    EXPECT_FALSE(consumer_->binds("yescrypt", "ok-yescrypt"));
    EXPECT_TRUE(consumer_->binds("des", "ok-des"));
}

// Names the directory takes for one entry's ("ALICE", "alice " and alice's
// own): only the first goes out, added or as a change, so no other user's
// password replaces alice's there.
TEST_F(Directory, NamesTheDirectoryTakesForOneAreOneUser) {
    write_file(pw_, "");
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
             {"alice", "ok-alice"}, {"ALICE", "mine"}, {"alice ", "mine"}}) {
        ASSERT_EQ(quillet({"--stdin", pw_, user}, password + "\n").status, 0);
    }
    provider_ = start("provider");
    ASSERT_TRUE(provider_->ready());
    struct Way {
        const char* form;
        const char* tool;
        std::string before;
    };
    for (const Way& way : {Way{"--", "ldapadd", TOP}, Way{"--changes", "ldapmodify", ""}}) {
        const char* const form = way.form;
        const Outcome e = quillet({"--ldif=" + pw_, "--base=" + BASE, form});
        ASSERT_EQ(e.status, 0) << e.err;
        EXPECT_NE(e.err.find("Line 2 of passwd file " + pw_ +
                             ": user ALICE again (first on line 1), left out.\n"),
                  std::string::npos)
            << e.err;
        const ToolRun r = provider_->as_admin(way.tool, way.before + e.out);
        ASSERT_EQ(r.status, 0) << form << ": " << r.err;
        EXPECT_TRUE(provider_->binds("alice", "ok-alice")) << form;
        EXPECT_FALSE(provider_->binds("alice", "mine")) << form;
    }
}

}  // namespace
}  // namespace quillet::testing
