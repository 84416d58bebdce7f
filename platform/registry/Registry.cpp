// The registry over one SQLite database.
//
// Storage: $TESSARO_REGISTRY when set, else $XDG_CONFIG_HOME/tessaro/registry.sqlite3
// (~/.config/tessaro/ by default). Keys form a tree of rows; each key row has
// an id that never comes back after deletion (AUTOINCREMENT), so an open handle
// simply names a key id and a handle to a deleted key is detected, in this
// process and in any other. Names are raw UTF-16 blobs: compared exactly, and
// no character has a meaning.
//
// Durability: WAL journal with synchronous=FULL and one transaction per write,
// so a committed write survives a crash and concurrent writers (the GUI and
// the server process) wait for each other through the busy timeout.
//
// The database path is looked up on every call; when it names another file
// than the open one (another path, or the file was replaced), the database is
// opened again and the handles into the old one become invalid.
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The ids of the two root rows. InitSchema inserts them with these literal numbers, Resolve maps
// the predefined handles to them, and RegDeleteKeyW refuses to remove them, so the three places
// have to agree.
constexpr int64_t kClassesRootId = 1;
constexpr int64_t kCurrentUserId = 2;
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 30000;

// Generic access bits, mapped onto key rights as Win32 does.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// Turns the access a caller asks for into the key rights stored with the handle. Generic read and
// execute both become KEY_READ, and "maximum allowed" becomes full access, as no permissions are
// stored that could limit it. Other bits are dropped. A request of 0 still yields a handle, but
// OnKey then refuses every operation on it.
REGSAM MapAccess(REGSAM sam)
{
    REGSAM out = sam & KEY_ALL_ACCESS;
    if (sam & (kGenericRead | kGenericExecute))
        out |= KEY_READ;
    if (sam & kGenericWrite)
        out |= KEY_WRITE;
    if (sam & (kGenericAll | kMaximumAllowed))
        out |= KEY_ALL_ACCESS;
    return out;
}

// Indexes both kStmtText and Registry::stmt, so a new entry needs its SQL at the same position in
// the table. kStmtCount has to stay last because it sizes both arrays.
enum Stmt {
    kBeginRead,
    kBeginWrite,
    kCommit,
    kRollback,
    kKeyInfo,
    kFindChild,
    kInsertKey,
    kChildAt,
    kHasChildren,
    kDeleteKey,
    kTouchKey,
    kUpsertValue,
    kQueryValue,
    kValueAt,
    kDeleteValue,
    kStmtCount
};

// The upsert updates an existing value in place instead of replacing its row, so the value keeps
// its id and with it its position in RegEnumValueW, which orders by id. The two OFFSET queries
// treat the caller's index as the number of rows to skip; deleting an entry during an enumeration
// therefore moves the later ones down by one.
const char* const kStmtText[kStmtCount] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT boot FROM keys WHERE id = ?1",
    "SELECT id FROM keys WHERE parent = ?1 AND name = ?2",
    "INSERT INTO keys(parent, name, boot, mtime) VALUES (?1, ?2, ?3, ?4)",
    "SELECT name, mtime FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "DELETE FROM keys WHERE id = ?1",
    "UPDATE keys SET mtime = ?2 WHERE id = ?1",
    "INSERT INTO vals(key, name, type, data) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
    "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "DELETE FROM vals WHERE key = ?1 AND name = ?2",
};

// The cascades carry a deletion to the values of a key and to the keys below it, but only while
// foreign_keys is on for the connection, which Open sees to. The two indexes end in id to serve
// the ordered enumeration queries. Changing this text does not alter existing databases: it runs
// only when user_version is 0.
const char kSchema[] =
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name BLOB NOT NULL,"
    " boot TEXT,"               // boot id of a volatile key, NULL for a lasting one
    " mtime INTEGER NOT NULL,"  // last write, FILETIME units
    " UNIQUE(parent, name));"
    "CREATE INDEX keys_children ON keys(parent, id);"
    "CREATE TABLE vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, name));"
    "CREATE INDEX vals_order ON vals(key, id);";

// A zero-length blob must be bound from a non-null pointer, or SQLite stores NULL.
const char kEmpty[1] = {0};

// Maps a SQLite result to a Win32 code; writing only decides which code an otherwise unlisted
// failure gets. The connection reports extended codes, whose low byte is the primary one, hence
// the mask: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY, so it becomes
// ERROR_TIMEOUT.
LONG SqlError(int rc, bool writing)
{
    switch (rc & 0xFF) {
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_TIMEOUT;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
        return ERROR_BADDB;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    default:
        return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

int64_t FileTimeNow()
{
    using namespace std::chrono;
    const int64_t ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    // FILETIME counts 100 ns steps from 1601 and the system clock counts from 1970; the constant
    // is the distance between the two. One second after the Unix epoch is 10000000 ticks, giving
    // 116444736010000000.
    return ticks + 116444736000000000LL;
}

// Gives an empty string when the file cannot be read. PurgeVolatile then deletes nothing and
// RegCreateKeyExW refuses volatile keys.
std::string ReadBootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// A name as stored: its UTF-16 units, without terminator.
struct Name {
    // Borrowed from the caller and not copied, so a Name is good only for the duration of the API
    // call that took it.
    const WCHAR* p = nullptr;
    size_t len = 0;
    const void* Blob() const { return len ? static_cast<const void*>(p) : kEmpty; }
    int Bytes() const { return static_cast<int>(len * sizeof(WCHAR)); }
};

// Null and empty both mean "no name"; longer than max is refused.
bool TakeName(LPCWSTR s, size_t max, Name* out)
{
    size_t n = 0;
    if (s)
        while (s[n] != 0) {
            // Counting stops as soon as the limit is passed, so an overlong string is not read to
            // its end. With max 3, "abc" is taken with length 3 and "abcd" is refused at its
            // fourth unit.
            if (++n > max)
                return false;
        }
    out->p = s;
    out->len = n;
    return true;
}

bool MakeParentDirs(const std::string& path)
{
    // Creates each folder above the last slash in turn: for /a/b/c.db these are /a and /a/b. The
    // search starts at 1 to skip the leading slash. EEXIST is the normal case; if the existing
    // thing is a file and no folder, the step after it fails.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string dir = path.substr(0, pos);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The first usable source wins. Relative values of XDG_CONFIG_HOME and HOME are ignored, since the
// store would then move with the working directory; TESSARO_REGISTRY is taken just as it is. With
// only HOME=/home/u set, the result is /home/u/.config/tessaro/registry.sqlite3.
LONG ResolvePath(std::string* out)
{
    const char* env = std::getenv("TESSARO_REGISTRY");
    if (env && *env) {
        *out = env;
        return ERROR_SUCCESS;
    }
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h;
        if (home && home[0] == '/') {
            h = home;
        } else {
            passwd pw;
            passwd* found = nullptr;
            // The strings of the passwd entry lie in this buffer, so the folder has to be copied
            // into h before the block ends.
            std::vector<char> buf(16384);
            if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
                found->pw_dir[0] != '/')
                return ERROR_CANTOPEN;
            h = found->pw_dir;
        }
        base = h + "/.config";
    }
    *out = base + "/tessaro/registry.sqlite3";
    return ERROR_SUCCESS;
}

// What a handle stands for: a key id and the rights granted when it was opened. Whether the key
// still exists is not recorded here; CheckKey asks the database on each use.
struct OpenKey {
    int64_t id;
    REGSAM access;
};

// The state of the whole process: one connection, its prepared statements and the handle table.
// The connection can be closed and reopened underneath the handles, because they hold key ids and
// nothing that belongs to SQLite.
struct Registry {
    // Guards every member but closeCalls. It also serializes the use of the connection, which is
    // opened without SQLite's own mutex. It is not recursive, so code that runs under Call must
    // not enter another public function.
    std::mutex mu;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt[kStmtCount] = {};
    std::string bootId;
    bool bootIdRead = false;

    // The file the handles refer to; survives closing and reopening the
    // connection as long as the file stays the same.
    std::string filePath;
    dev_t fileDev = 0;
    ino_t fileIno = 0;
    bool haveFile = false;

    // Why the last Open failed, in words (SQLite's message or the system's).
    std::string openProblem;

    std::unordered_map<uintptr_t, OpenKey> handles;
    uintptr_t nextHandle = 0x10000;
    std::atomic<uint64_t> closeCalls{0};

    // Leaves handles and the file identity alone, so the next Ensure can go on with the same
    // handles. The statements are finalized first, since sqlite3_close_v2 keeps a connection alive
    // as long as any of them remains. It can be called repeatedly and on a half-opened registry:
    // finalizing a null statement does nothing.
    void Close() noexcept
    {
        for (sqlite3_stmt*& s : stmt) {
            sqlite3_finalize(s);
            s = nullptr;
        }
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
    }

    LONG Exec(const char* sql, bool writing)
    {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? ERROR_SUCCESS : SqlError(rc, writing);
    }

    // Reads the first column of the first row. *value keeps what the caller put there unless a row
    // arrives.
    LONG PragmaInt(const char* sql, int64_t* value)
    {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                *value = sqlite3_column_int64(s, 0);
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(s);
        return rc == SQLITE_OK ? ERROR_SUCCESS : SqlError(rc, false);
    }

    // Creates the tables in a new database and checks the version of an existing one. All of it is
    // one transaction, user_version included, so a crash midway leaves version 0 and no tables,
    // and the next Open starts afresh.
    LONG InitSchema()
    {
        // The write lock is taken before the version is read. With a plain BEGIN, two processes
        // starting together could both see version 0 and both try to create the tables.
        LONG err = Exec("BEGIN IMMEDIATE", true);
        if (err != ERROR_SUCCESS)
            return err;
        int64_t version = 0;
        err = PragmaInt("PRAGMA user_version", &version);
        if (err == ERROR_SUCCESS && version > kSchemaVersion) {
            err = ERROR_BADDB;
            openProblem = "it was written by a newer version of the program (schema " + std::to_string(version) + ")";
        }
        if (err == ERROR_SUCCESS && version == 0) {
            err = Exec(kSchema, true);
            // The roots, and the keys that every Windows installation has under
            // them and that the system opens without creating.
            const char* const seed =
                "INSERT INTO keys(id, parent, name, boot, mtime) VALUES (1, NULL, x'01', NULL, ?1), "
                "(2, NULL, x'02', NULL, ?1);"
                "INSERT INTO keys(parent, name, boot, mtime) VALUES (1, ?2, NULL, ?1), (2, ?3, NULL, ?1);";
            static const WCHAR clsid[] = u"CLSID";
            static const WCHAR software[] = u"SOFTWARE";
            const char* tail = seed;
            // sqlite3_prepare_v2 compiles one statement and moves tail behind it, so the loop ends
            // at the terminator of the seed text. sqlite3_exec would not do here, as it cannot
            // bind parameters.
            while (err == ERROR_SUCCESS && *tail) {
                sqlite3_stmt* s = nullptr;
                int rc = sqlite3_prepare_v2(db, tail, -1, &s, &tail);
                if (rc == SQLITE_OK && s) {
                    sqlite3_bind_int64(s, 1, FileTimeNow());
                    // The first insert has only ?1, the second goes up to ?3. The sizes leave out
                    // the terminator, matching how names are stored: CLSID takes 10 bytes and
                    // SOFTWARE 16.
                    if (sqlite3_bind_parameter_count(s) >= 3) {
                        sqlite3_bind_blob(s, 2, clsid, sizeof clsid - sizeof(WCHAR), SQLITE_STATIC);
                        sqlite3_bind_blob(s, 3, software, sizeof software - sizeof(WCHAR), SQLITE_STATIC);
                    }
                    rc = sqlite3_step(s);
                    if (rc == SQLITE_DONE)
                        rc = SQLITE_OK;
                }
                sqlite3_finalize(s);
                if (rc != SQLITE_OK)
                    err = SqlError(rc, true);
            }
            if (err == ERROR_SUCCESS)
                err = Exec("PRAGMA user_version = 1", true);
        }
        if (err == ERROR_SUCCESS)
            err = Exec("COMMIT", true);
        // A failed COMMIT can leave the transaction open, so this covers that case as well as
        // errors before it. The result is ignored because err already holds the first failure.
        if (err != ERROR_SUCCESS)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return err;
    }

    // Volatile keys last until the machine restarts.
    LONG PurgeVolatile()
    {
        // Without a boot id, the keys of this boot cannot be told from those of an earlier one, so
        // all are kept.
        if (bootId.empty())
            return ERROR_SUCCESS;
        sqlite3_stmt* s = nullptr;
        // The foreign keys take the values and subkeys along. No lasting key is lost that way,
        // because RegCreateKeyExW refuses a lasting key below a volatile one. Keys made since the
        // last restart carry the current id and survive a reopening.
        int rc = sqlite3_prepare_v2(db, "DELETE FROM keys WHERE boot IS NOT NULL AND boot <> ?1", -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(s, 1, bootId.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(s);
            if (rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        sqlite3_finalize(s);
        return rc == SQLITE_OK ? ERROR_SUCCESS : SqlError(rc, true);
    }

    LONG Open(const std::string& path)
    {
        // A separate flag, because an empty id is a valid outcome that should not cause another
        // read. The id cannot change while the process lives.
        if (!bootIdRead) {
            bootId = ReadBootId();
            bootIdRead = true;
        }
        openProblem.clear();
        if (!MakeParentDirs(path)) {
            openProblem = std::string("its folder cannot be created: ") + std::strerror(errno);
            return ERROR_CANTOPEN;
        }
        // Created here so that the file (and SQLite's -wal and -shm files, which
        // copy its mode) are private to the user wherever the path points.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            openProblem = std::strerror(errno);
            return ERROR_CANTOPEN;
        }
        struct stat st;
        // The descriptor is closed before SQLite opens the file: on POSIX, closing any descriptor
        // of a file drops all the record locks the process holds on it, SQLite's included. st is
        // kept, as its device and inode are compared at the end.
        const bool statOk = fstat(fd, &st) == 0;
        ::close(fd);
        if (!statOk || !S_ISREG(st.st_mode)) {
            openProblem = "it is not a regular file";
            return ERROR_CANTOPEN;
        }

        int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands back a connection even when opening fails, so the message can
            // be read from it and it still has to be closed. It is null only when there was no
            // memory for it.
            openProblem = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            Close();
            return rc == SQLITE_NOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_CANTOPEN;
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        LONG err = ERROR_SUCCESS;
        {
            sqlite3_stmt* s = nullptr;
            rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &s, nullptr);
            if (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
                const unsigned char* mode = sqlite3_column_text(s, 0);
                if (!mode || std::strcmp(reinterpret_cast<const char*>(mode), "wal") != 0)
                    err = ERROR_CANTOPEN;
            } else {
                err = SqlError(sqlite3_errcode(db), false);
            }
            sqlite3_finalize(s);
        }
        if (err == ERROR_SUCCESS)
            err = Exec("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;", false);
        if (err == ERROR_SUCCESS)
            err = InitSchema();
        if (err == ERROR_SUCCESS)
            err = PurgeVolatile();
        for (int i = 0; err == ERROR_SUCCESS && i < kStmtCount; ++i) {
            rc = sqlite3_prepare_v3(db, kStmtText[i], -1, SQLITE_PREPARE_PERSISTENT, &stmt[i], nullptr);
            // A database without our tables is no registry, whatever SQLite
            // thinks of it.
            if (rc != SQLITE_OK)
                err = (rc & 0xFF) == SQLITE_NOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BADDB;
        }
        if (err != ERROR_SUCCESS) {
            // InitSchema may have set a clearer text already. SQLite's message has to be taken
            // before Close, which destroys the connection that holds it.
            if (openProblem.empty())
                openProblem = sqlite3_errmsg(db);
            Close();
            return err;
        }
        // Reached only when everything above succeeded, so a failed attempt does not cost the
        // callers their handles. Reopening the same file, for instance after CloseDatabase or a
        // fork, keeps them too. Key ids mean nothing in another file: id 7 there may be a
        // different key, so the table is emptied.
        if (!haveFile || filePath != path || fileDev != st.st_dev || fileIno != st.st_ino) {
            // Another file: the open handles name keys of the old one.
            handles.clear();
            filePath = path;
            fileDev = st.st_dev;
            fileIno = st.st_ino;
            haveFile = true;
        }
        return ERROR_SUCCESS;
    }

    // Makes db usable for the path that is in force now. The open connection is kept only if the
    // path is the same and still leads to the same device and inode. If the file was deleted, stat
    // fails, and Open creates a new one in its place.
    LONG Ensure()
    {
        std::string path;
        LONG err = ResolvePath(&path);
        if (err != ERROR_SUCCESS)
            return err;
        if (db) {
            struct stat st;
            if (path == filePath && stat(path.c_str(), &st) == 0 && st.st_dev == fileDev && st.st_ino == fileIno)
                return ERROR_SUCCESS;
            Close();
        }
        return Open(path);
    }

    // The key a handle names; roots are always there.
    LONG Resolve(HKEY h, OpenKey* out)
    {
        if (h == HKEY_CLASSES_ROOT) {
            *out = {kClassesRootId, KEY_ALL_ACCESS};
            return ERROR_SUCCESS;
        }
        if (h == HKEY_CURRENT_USER) {
            *out = {kCurrentUserId, KEY_ALL_ACCESS};
            return ERROR_SUCCESS;
        }
        if (h == HKEY_LOCAL_MACHINE)
            return ERROR_ACCESS_DENIED;
        // Looking up the value, and never dereferencing it, lets a stale or invented handle end in
        // ERROR_INVALID_HANDLE.
        const auto it = handles.find(reinterpret_cast<uintptr_t>(h));
        if (it == handles.end())
            return ERROR_INVALID_HANDLE;
        *out = it->second;
        return ERROR_SUCCESS;
    }

    // Hands out numbers, not pointers: 0x10000, then 0x10004, and so on. The counter moves only
    // after the insertion, so a failed allocation uses up no number. The caller must hold mu.
    HKEY NewHandle(int64_t id, REGSAM access)
    {
        const uintptr_t value = nextHandle;
        handles.emplace(value, OpenKey{id, access});
        nextHandle += 4;  // never reused, so a closed handle stays invalid
        return reinterpret_cast<HKEY>(value);
    }
};

// Made on first use and never destroyed, so it can still be used by code that runs while the
// process exits.
Registry& R()
{
    static Registry* r = [] {
        auto* reg = new Registry;
        // A SQLite connection must not be used on both sides of a fork; the
        // child opens its own on first use. Handles stay valid on both sides.
        pthread_atfork([] {
            // Taking the lock before the fork waits for any call in another thread to finish, so
            // the child does not inherit a half-done operation or a mutex owned by a thread it
            // does not have. Parent and child each unlock their own copy afterwards.
            R().mu.lock();
            R().Close();
        }, [] { R().mu.unlock(); }, [] { R().mu.unlock(); });
        return reg;
    }();
    return *r;
}

// One use of a prepared statement; reset on scope exit.
class Use {
public:
    // Takes the statement from the shared registry, so it may be used only under the lock and
    // after Ensure, which holds for anything run through Call. Two live Use objects for the same
    // Stmt would disturb each other, as there is one statement for each.
    explicit Use(Stmt which) : s_(R().stmt[which]) {}
    ~Use()
    {
        sqlite3_reset(s_);
        // Resetting alone keeps the old bindings. Clearing them drops pointers into memory of the
        // caller and turns parameters that are not bound next time into NULL; RegCreateKeyExW
        // relies on that to store a lasting key with no boot id.
        sqlite3_clear_bindings(s_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* operator*() const { return s_; }
    Use& Int(int i, int64_t v)
    {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Use& Blob(int i, const void* p, int n)
    {
        // SQLITE_STATIC makes no copy, so the memory has to stay valid until this object is
        // destroyed.
        sqlite3_bind_blob(s_, i, n ? p : kEmpty, n, SQLITE_STATIC);
        return *this;
    }
    Use& NameAt(int i, const Name& n) { return Blob(i, n.Blob(), n.Bytes()); }
    int Step() { return sqlite3_step(s_); }

private:
    sqlite3_stmt* s_;
};

LONG RunSimple(Stmt which, bool writing)
{
    Use u(which);
    const int rc = u.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : SqlError(rc, writing);
}

// A read or write transaction; rolled back unless committed.
class Txn {
public:
    // A writer begins with BEGIN IMMEDIATE and waits for the write lock here, at most for the busy
    // timeout, not at its first change. Check Status before going on; when it reports an error
    // there is no transaction and the destructor does nothing.
    explicit Txn(bool writing) : writing_(writing) { err_ = RunSimple(writing ? kBeginWrite : kBeginRead, writing); }
    ~Txn()
    {
        if (err_ == ERROR_SUCCESS && !done_)
            RunSimple(kRollback, writing_);
    }
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    LONG Status() const { return err_; }
    LONG Commit()
    {
        // Set even if the commit fails, because the rollback for that case follows right here and
        // the destructor must not repeat it.
        done_ = true;
        const LONG err = RunSimple(kCommit, writing_);
        if (err != ERROR_SUCCESS)
            RunSimple(kRollback, writing_);
        return err;
    }

private:
    bool writing_;
    bool done_ = false;
    LONG err_;
};

// Whether the key row is still there; *isVolatile tells how it was created.
LONG CheckKey(int64_t id, bool* isVolatile = nullptr)
{
    Use u(kKeyInfo);
    u.Int(1, id);
    const int rc = u.Step();
    if (rc == SQLITE_ROW) {
        if (isVolatile)
            *isVolatile = sqlite3_column_type(*u, 0) != SQLITE_NULL;
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : SqlError(rc, false);
}

LONG FindChild(int64_t parent, const Name& name, int64_t* id)
{
    Use u(kFindChild);
    u.Int(1, parent).NameAt(2, name);
    const int rc = u.Step();
    if (rc == SQLITE_ROW) {
        *id = sqlite3_column_int64(*u, 0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : SqlError(rc, false);
}

// Only setting and deleting a value go through here; a new key gets its time from the insert.
LONG Touch(int64_t id)
{
    Use u(kTouchKey);
    u.Int(1, id).Int(2, FileTimeNow());
    const int rc = u.Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : SqlError(rc, true);
}

// Runs one API call under the lock with the database open; allocation
// failures come back as the Win32 code, never as an exception.
template <class F>
LONG Call(F&& f) noexcept
{
    try {
        Registry& r = R();
        std::lock_guard<std::mutex> lock(r.mu);
        // Runs before each operation, so a changed path or a replaced file is noticed even between
        // two uses of the same handle. It may empty the handle table, which is why f resolves its
        // handle afterwards.
        const LONG err = r.Ensure();
        if (err != ERROR_SUCCESS)
            return err;
        return f(r);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Runs body(r, key, t) for a key that is open with the access asked for and
// still exists, inside a write or read transaction.
template <class F>
LONG OnKey(HKEY hKey, REGSAM need, bool write, F&& body) noexcept
{
    return Call([&](Registry& r) -> LONG {
        OpenKey key;
        LONG err = r.Resolve(hKey, &key);
        if (err != ERROR_SUCCESS)
            return err;
        // Passes if any bit of need was granted, so callers ask for a single right.
        if (!(key.access & need))
            return ERROR_ACCESS_DENIED;
        Txn t(write);
        if ((err = t.Status()) != ERROR_SUCCESS)
            return err;
        if ((err = CheckKey(key.id)) != ERROR_SUCCESS)
            return err;
        // A body that writes has to commit through t; returning without it undoes its changes.
        // Readers do not commit, and the rollback merely ends their snapshot. The Use objects of
        // the body are gone before t is destroyed, so their statements are reset by then.
        return body(r, key, t);
    });
}

// Copies a blob into a caller's buffer under Win32's size rules: no buffer
// asks for the size, a short buffer gets ERROR_MORE_DATA and the size.
LONG CopyData(const void* src, size_t n, BYTE* dst, DWORD* cb)
{
    if (n > 0xFFFFFFFFu)
        return ERROR_BADDB;
    if (dst) {
        if (*cb < n) {
            *cb = static_cast<DWORD>(n);
            return ERROR_MORE_DATA;
        }
        // SQLite returns a null pointer for an empty blob, and memcpy must not be given one even
        // for zero bytes.
        if (n)
            std::memcpy(dst, src, n);
    }
    if (cb)
        *cb = static_cast<DWORD>(n);
    return ERROR_SUCCESS;
}

// The two halves in FILETIME order, low word first. RegEnumKeyExW copies them as raw bytes.
struct FileTimeLayout {
    DWORD low;
    DWORD high;
};

} // namespace

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // The whole string is one child name. A backslash does not separate levels, so a deeper key is
    // reached by opening one level after the other.
    Name name;
    if (!TakeName(lpSubKey, kRegMaxKeyNameLength, &name))
        return ERROR_INVALID_PARAMETER;
    return Call([&](Registry& r) -> LONG {
        OpenKey parent;
        LONG err = r.Resolve(hKey, &parent);
        if (err != ERROR_SUCCESS)
            return err;
        // Opening a root by an empty name gives back the predefined handle, which takes no entry
        // in the table and need not be closed. For any other key an empty name makes a second,
        // independent handle to the same key with its own rights.
        if (name.len == 0 && (hKey == HKEY_CLASSES_ROOT || hKey == HKEY_CURRENT_USER)) {
            *phkResult = hKey;
            return ERROR_SUCCESS;
        }
        Txn t(false);
        if ((err = t.Status()) != ERROR_SUCCESS)
            return err;
        if ((err = CheckKey(parent.id)) != ERROR_SUCCESS)
            return err;
        int64_t id = parent.id;
        if (name.len && (err = FindChild(parent.id, name, &id)) != ERROR_SUCCESS)
            return err;
        // The handle is made only after the transaction has ended well, so a failure leaves no
        // entry behind that the caller does not know of.
        if ((err = t.Commit()) != ERROR_SUCCESS)
            return err;
        *phkResult = r.NewHandle(id, MapAccess(samDesired));
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                     DWORD* lpdwDisposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Name name;
    if (!TakeName(lpSubKey, kRegMaxKeyNameLength, &name))
        return ERROR_INVALID_PARAMETER;
    // Key classes, links and security descriptors are not kept; refusing them
    // is better than dropping them silently.
    if ((lpClass && lpClass[0]) || lpSecurityAttributes || (dwOptions & ~REG_OPTION_VOLATILE))
        return ERROR_INVALID_PARAMETER;
    // Matters only for a key that gets created. An existing key is opened as it is, whether
    // lasting or volatile.
    const bool wantVolatile = (dwOptions & REG_OPTION_VOLATILE) != 0;
    return Call([&](Registry& r) -> LONG {
        OpenKey parent;
        LONG err = r.Resolve(hKey, &parent);
        if (err != ERROR_SUCCESS)
            return err;
        if (wantVolatile && r.bootId.empty())
            return ERROR_INVALID_PARAMETER;  // no way to tell when the machine restarts
        // The write lock is held from before the lookup until the commit. Of two processes
        // creating the same name, one inserts it and the other then finds it and reports
        // REG_OPENED_EXISTING_KEY.
        Txn t(true);
        if ((err = t.Status()) != ERROR_SUCCESS)
            return err;
        bool parentVolatile = false;
        if ((err = CheckKey(parent.id, &parentVolatile)) != ERROR_SUCCESS)
            return err;
        // An empty name stays with this id and opens the key itself. Unlike in RegOpenKeyExW, that
        // holds for a root as well, and the result is an ordinary handle that has to be closed.
        int64_t id = parent.id;
        DWORD disposition = REG_OPENED_EXISTING_KEY;
        if (name.len) {
            err = FindChild(parent.id, name, &id);
            if (err == ERROR_FILE_NOT_FOUND) {
                // A lasting key below a volatile one would vanish with it at the next purge,
                // through the cascade.
                if (parentVolatile && !wantVolatile)
                    return ERROR_CHILD_MUST_BE_VOLATILE;
                Use u(kInsertKey);
                // Parameter 3, the boot id, is left out on purpose: unbound it is NULL, which
                // marks the key as lasting.
                u.Int(1, parent.id).NameAt(2, name).Int(4, FileTimeNow());
                if (wantVolatile)
                    sqlite3_bind_text(*u, 3, r.bootId.c_str(), -1, SQLITE_STATIC);
                const int rc = u.Step();
                if (rc != SQLITE_DONE)
                    return SqlError(rc, true);
                // The id column is the table's rowid, so this is the new key's id. The value
                // belongs to the connection, and the lock keeps other inserts away from it.
                id = sqlite3_last_insert_rowid(r.db);
                disposition = REG_CREATED_NEW_KEY;
            } else if (err != ERROR_SUCCESS) {
                return err;
            }
        }
        if ((err = t.Commit()) != ERROR_SUCCESS)
            return err;
        *phkResult = r.NewHandle(id, MapAccess(samDesired));
        if (lpdwDisposition)
            *lpdwDisposition = disposition;
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData)
{
    Name name;
    if (!TakeName(lpValueName, kRegMaxValueNameLength, &name))
        return ERROR_INVALID_PARAMETER;
    // The size has to fit the int that SQLite's bind call takes. A null pointer is fine with size
    // 0 and stores an empty value.
    if ((!lpData && cbData) || cbData > 0x7FFFFFFFu)
        return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_SET_VALUE, true, [&](Registry& r, const OpenKey& key, Txn& t) -> LONG {
        LONG err = ERROR_SUCCESS;
        {
            Use u(kUpsertValue);
            u.Int(1, key.id).NameAt(2, name).Int(3, dwType).Blob(4, lpData, static_cast<int>(cbData));
            const int rc = u.Step();
            if (rc != SQLITE_DONE)
                return SqlError(rc, true);
        }
        // In the same transaction as the value, so the key's time and its contents change together
        // or not at all.
        if ((err = Touch(key.id)) != ERROR_SUCCESS)
            return err;
        return t.Commit();
    });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData)
{
    Name name;
    if (!TakeName(lpValueName, kRegMaxValueNameLength, &name))
        return ERROR_INVALID_PARAMETER;
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Registry& r, const OpenKey& key, Txn& t) -> LONG {
        Use u(kQueryValue);
        u.Int(1, key.id).NameAt(2, name);
        const int rc = u.Step();
        if (rc == SQLITE_DONE)
            return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW)
            return SqlError(rc, false);
        const int64_t type = sqlite3_column_int64(*u, 0);
        const void* data = sqlite3_column_blob(*u, 1);
        const size_t n = static_cast<size_t>(sqlite3_column_bytes(*u, 1));
        if (type < 0 || type > 0xFFFFFFFFLL)
            return ERROR_BADDB;
        // Stored before the data is copied, so the type is known even when the buffer turns out
        // too small.
        if (lpType)
            *lpType = static_cast<DWORD>(type);
        // The pointer from SQLite is valid only until the statement is reset, so the copy has to
        // happen while u is alive.
        return CopyData(data, n, lpData, lpcbData);
    });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD* lpReserved, LPWSTR lpClass,
                   DWORD* lpcchClass, FILETIME* lpftLastWriteTime)
{
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_ENUMERATE_SUB_KEYS, false, [&](Registry& r, const OpenKey& key, Txn& t) -> LONG {
        Use u(kChildAt);
        u.Int(1, key.id).Int(2, dwIndex);
        const int rc = u.Step();
        if (rc == SQLITE_DONE)
            return ERROR_NO_MORE_ITEMS;
        if (rc != SQLITE_ROW)
            return SqlError(rc, false);
        const void* blob = sqlite3_column_blob(*u, 0);
        const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(*u, 0));
        const size_t len = bytes / sizeof(WCHAR);
        // A subkey cannot have an empty name, since an empty name means the key itself. Such a
        // row, or one with an odd number of bytes, was not written by this code.
        if (bytes % sizeof(WCHAR) != 0 || len == 0 || len > kRegMaxKeyNameLength)
            return ERROR_BADDB;
        // The count includes the terminator on the way in but not on the way out: "CLSID" needs
        // room for 6 and reports 5. When the room is too small, the count is left unchanged.
        if (*lpcchName < len + 1)
            return ERROR_MORE_DATA;
        std::memcpy(lpName, blob, bytes);
        lpName[len] = 0;
        *lpcchName = static_cast<DWORD>(len);
        if (lpClass) {
            if (*lpcchClass < 1)
                return ERROR_MORE_DATA;
            lpClass[0] = 0;
            *lpcchClass = 0;
        } else if (lpcchClass) {
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime) {
            const uint64_t ft = static_cast<uint64_t>(sqlite3_column_int64(*u, 1));
            // The low 32 bits go first: 0x0123456789ABCDEF becomes low 0x89ABCDEF and high
            // 0x01234567.
            const FileTimeLayout out{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
            std::memcpy(static_cast<void*>(lpftLastWriteTime), &out, sizeof out);
        }
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                   DWORD* lpType, BYTE* lpData, DWORD* lpcbData)
{
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Registry& r, const OpenKey& key, Txn& t) -> LONG {
        LONG err = ERROR_SUCCESS;
        Use u(kValueAt);
        u.Int(1, key.id).Int(2, dwIndex);
        const int rc = u.Step();
        if (rc == SQLITE_DONE)
            return ERROR_NO_MORE_ITEMS;
        if (rc != SQLITE_ROW)
            return SqlError(rc, false);
        const size_t bytes = static_cast<size_t>(sqlite3_column_bytes(*u, 0));
        const void* blob = sqlite3_column_blob(*u, 0);
        const size_t len = bytes / sizeof(WCHAR);
        const int64_t type = sqlite3_column_int64(*u, 1);
        // An empty name is allowed here, unlike for keys: it is the key's unnamed value.
        if (bytes % sizeof(WCHAR) != 0 || len > kRegMaxValueNameLength || type < 0 || type > 0xFFFFFFFFLL)
            return ERROR_BADDB;
        // Checked before anything is written, so a name buffer that is too small leaves the type,
        // data and size outputs untouched.
        if (*lpcchValueName < len + 1)
            return ERROR_MORE_DATA;
        const void* data = sqlite3_column_blob(*u, 2);
        const size_t n = static_cast<size_t>(sqlite3_column_bytes(*u, 2));
        if (lpType)
            *lpType = static_cast<DWORD>(type);
        if ((err = CopyData(data, n, lpData, lpcbData)) != ERROR_SUCCESS)
            return err;
        if (len)
            std::memcpy(lpValueName, blob, bytes);
        lpValueName[len] = 0;
        *lpcchValueName = static_cast<DWORD>(len);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    Name name;
    // A null name is refused, although TakeName would accept it as empty, because an empty name
    // deletes the key of the handle. Only an explicit empty string does that.
    if (!lpSubKey || !TakeName(lpSubKey, kRegMaxKeyNameLength, &name))
        return ERROR_INVALID_PARAMETER;
    return Call([&](Registry& r) -> LONG {
        OpenKey parent;
        LONG err = r.Resolve(hKey, &parent);
        if (err != ERROR_SUCCESS)
            return err;
        Txn t(true);
        if ((err = t.Status()) != ERROR_SUCCESS)
            return err;
        if ((err = CheckKey(parent.id)) != ERROR_SUCCESS)
            return err;
        int64_t id = parent.id;  // an empty name deletes the key itself
        if (name.len && (err = FindChild(parent.id, name, &id)) != ERROR_SUCCESS)
            return err;
        // Tested on the id, so a root is protected however it was reached, also through an
        // ordinary handle that RegCreateKeyExW made for it.
        if (id == kClassesRootId || id == kCurrentUserId)
            return ERROR_ACCESS_DENIED;
        {
            // This has to come before the delete: the cascade would otherwise remove the whole
            // subtree without a word. The write lock keeps another process from adding a child in
            // between. The key's values need no check and go with it.
            Use u(kHasChildren);
            u.Int(1, id);
            const int rc = u.Step();
            if (rc == SQLITE_ROW)
                return ERROR_ACCESS_DENIED;  // what Win32 answers for a key with subkeys
            if (rc != SQLITE_DONE)
                return SqlError(rc, false);
        }
        {
            Use u(kDeleteKey);
            u.Int(1, id);
            const int rc = u.Step();
            if (rc != SQLITE_DONE)
                return SqlError(rc, true);
        }
        return t.Commit();
    });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    Name name;
    if (!TakeName(lpValueName, kRegMaxValueNameLength, &name))
        return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_SET_VALUE, true, [&](Registry& r, const OpenKey& key, Txn& t) -> LONG {
        LONG err = ERROR_SUCCESS;
        {
            Use u(kDeleteValue);
            u.Int(1, key.id).NameAt(2, name);
            const int rc = u.Step();
            if (rc != SQLITE_DONE)
                return SqlError(rc, true);
        }
        // Has to be read before Touch, whose own update would replace the count. Zero means that
        // no such value existed; returning here rolls back and leaves the key's time unchanged.
        if (sqlite3_changes(r.db) == 0)
            return ERROR_FILE_NOT_FOUND;
        if ((err = Touch(key.id)) != ERROR_SUCCESS)
            return err;
        return t.Commit();
    });
}

LONG RegFlushKey(HKEY hKey)
{
    return Call([&](Registry& r) -> LONG {
        OpenKey key;
        LONG err = r.Resolve(hKey, &key);
        if (err != ERROR_SUCCESS)
            return err;
        {
            // The block ends the transaction before the checkpoint, which SQLite refuses on a
            // connection that is still inside one.
            Txn t(false);
            if ((err = t.Status()) != ERROR_SUCCESS)
                return err;
            if ((err = CheckKey(key.id)) != ERROR_SUCCESS)
                return err;
            if ((err = t.Commit()) != ERROR_SUCCESS)
                return err;
        }
        // Every commit is already on disk (synchronous=FULL); this also folds
        // the log into the database file when no reader is in the way.
        const int rc = sqlite3_wal_checkpoint_v2(r.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        // A passive checkpoint does not wait for others. Busy only means that part of the log
        // stays for later, and nothing is lost by that.
        if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY)
            return SqlError(rc, true);
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY hKey)
{
    Registry& r = R();
    // Counts every call, also those for roots and for invalid handles. Relaxed order is enough, as
    // nothing else depends on the number.
    r.closeCalls.fetch_add(1, std::memory_order_relaxed);
    if (hKey == HKEY_CLASSES_ROOT || hKey == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;  // predefined: nothing to close
    if (hKey == HKEY_LOCAL_MACHINE)
        return ERROR_ACCESS_DENIED;
    // Closing a handle a second time finds no entry and answers ERROR_INVALID_HANDLE. A handle
    // whose key was deleted still closes normally, because its entry remains until then.
    std::lock_guard<std::mutex> lock(r.mu);
    // No database access: closing works even when the store cannot be opened.
    return r.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace tessaro_registry {

// Drops only the connection. The handles stay, and the next call through Ensure opens the database
// again.
void CloseDatabase() noexcept
{
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    r.Close();
}

size_t OpenHandleCount() noexcept
{
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    // Predefined handles are not in the table, so they are not counted.
    return r.handles.size();
}

uint64_t CloseCallCount() noexcept
{
    return R().closeCalls.load(std::memory_order_relaxed);
}

namespace {

// SQLite's own check of every page and index; the first complaint, or empty.
std::string IntegrityProblem(sqlite3* db)
{
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s, nullptr);
    std::string problem;
    if (rc == SQLITE_OK) {
        // One step is enough: an intact database answers with the single row "ok", otherwise the
        // first row already names a problem.
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            if (!text || std::strcmp(text, "ok") != 0)
                problem = text ? text : "the integrity check gave no answer";
        } else if (rc != SQLITE_DONE) {
            problem = sqlite3_errmsg(db);
        }
    } else {
        problem = sqlite3_errmsg(db);
    }
    sqlite3_finalize(s);
    return problem;
}

} // namespace

// Takes the lock and calls Ensure itself, not through Call, because it needs the explanation in
// openProblem and not just a code. As Ensure creates what is missing, asking about a store that
// does not exist yet creates it.
StoreDiagnosis DiagnoseStore() noexcept
{
    StoreDiagnosis d;
    try {
        Registry& r = R();
        std::lock_guard<std::mutex> lock(r.mu);
        if (ResolvePath(&d.path) != ERROR_SUCCESS) {
            d.problem = "there is no home folder to keep it in";
            return d;
        }
        struct stat st;
        // Looked at before Ensure, whose Open would report a folder or a device as ERROR_CANTOPEN,
        // and that does not count as damaged below. A path where nothing exists yet passes on to
        // Ensure.
        if (stat(d.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            d.damaged = true;
            d.problem = S_ISDIR(st.st_mode) ? "a folder stands in its place" : "it is not a regular file";
            return d;
        }
        const LONG err = r.Ensure();
        if (err != ERROR_SUCCESS) {
            // Only ERROR_BADDB speaks about the contents. Other errors, such as a timeout or
            // missing permission, say nothing against the file, so it is not called damaged.
            d.damaged = err == ERROR_BADDB;
            d.problem = r.openProblem.empty() ? "it cannot be opened (error " + std::to_string(err) + ")"
                                              : r.openProblem;
            return d;
        }
        d.problem = IntegrityProblem(r.db);
        d.damaged = !d.problem.empty();
        d.usable = !d.damaged;
    } catch (...) {
        d.usable = false;
        d.problem = "out of memory while checking it";
    }
    return d;
}

std::string StoreProblemAdvice(const StoreDiagnosis& d)
{
    if (d.usable)
        return {};
    const std::string file = "the registry file " + (d.path.empty() ? std::string("(unknown)") : d.path);
    // Advice to remove the file is given only for damage. In the other cases the data may be
    // intact, so the text names just the reason.
    if (d.damaged)
        return file + " is damaged (" + d.problem + "): move it aside or delete it, together with its -wal and "
                      "-shm files if there are any, then register again";
    return file + " cannot be used (" + d.problem + ")";
}

} // namespace tessaro_registry
