/*
 * Finds the class object for a class id, and keeps the table of those this process offers. As far
 * as the caller's contexts allow, a request looks in that table, then in a library named in the
 * registry, then asks a server process over a socket, starting its program when nobody answers. On
 * the server side, registering a class lists it and opens its socket, and incoming requests are
 * answered in the apartment that registered it. When the server's reference count falls to 0, a
 * stopping flag is set under the table's lock and the sockets are closed; requests then get
 * CO_E_SERVER_STOPPING, which clients take as a reason to try again.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "platform/com/Internal.h"
#include "platform/registry/Registry.h"
#include "platform/win/Utf.h"

extern char** environ;

namespace Com::Detail {

namespace {

// One entry for each CoRegisterClassObject call. The listener is null while the class has no
// socket: when it is offered in process only, is still suspended, or its socket has been taken
// down.
struct ClassRegistration {
    CLSID clsid;
    IUnknown* object; // one reference
    DWORD context;
    DWORD flags;
    DWORD apartment;
    std::shared_ptr<Listener> listener;
};

// Never destroyed: runtime threads may still look at them while the process exits.
struct ClassTable {
    std::mutex lock;
    std::map<DWORD, ClassRegistration> classes; // by cookie
    // Starts at 1 because registration stores 0 in the caller's cookie until it has succeeded.
    DWORD nextCookie = 1;
    ULONG serverRefs = 0;
    // Set when the last server reference goes. ServeClassObject checks it on arrival and again
    // when the queued work runs.
    bool stopping = false;
    // Classes this process served to other processes and revoked since: a
    // client may still ask for one over a connection it keeps, and must be
    // told to go to a new server rather than that the class does not exist.
    std::vector<CLSID> withdrawn;
};
ClassTable& Classes()
{
    static auto* table = new ClassTable;
    return *table;
}

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT (*)();
// A library is kept under its path, so classes that share a library share one entry. canUnload is
// null when the library does not export DllCanUnloadNow, and such a library stays loaded.
struct Module {
    void* handle;
    GetClassObjectFn getClassObject;
    CanUnloadFn canUnload;
};
struct ModuleTable {
    std::mutex lock;
    std::map<std::string, Module> modules;
};
ModuleTable& Modules()
{
    static auto* table = new ModuleTable;
    return *table;
}

// How long a client waits for a server it started.
constexpr auto kServerStartWait = std::chrono::seconds(30);

// The text has 38 characters: 32 hex digits, 4 hyphens and 2 braces, all ASCII, so narrowing each
// unit loses nothing. Client and server both build the socket's path from it and must get the same
// name.
std::string GuidText(REFGUID g)
{
    WCHAR w[40];
    StringFromGUID2(g, w, 40);
    std::string s;
    for (int i = 0; i < 38; ++i)
        s.push_back(static_cast<char>(w[i]));
    return s;
}

// The default value of HKCR\CLSID\{clsid}\<server>, as UTF-8; empty if none.
std::string ServerPath(REFCLSID clsid, const char16_t* server)
{
    WCHAR name[40];
    StringFromGUID2(clsid, name, 40);
    HKEY root = nullptr, cls = nullptr, key = nullptr;
    std::string result;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &root) == ERROR_SUCCESS) {
        if (RegOpenKeyExW(root, name, 0, KEY_READ, &cls) == ERROR_SUCCESS) {
            if (RegOpenKeyExW(cls, server, 0, KEY_READ, &key) == ERROR_SUCCESS) {
                WCHAR buffer[4096];
                // Offers the query one unit less than the buffer holds, 8190 of 8192 bytes. A
                // longer value makes the query fail and counts as no value.
                DWORD type = 0, size = sizeof buffer - sizeof(WCHAR);
                if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
                        ERROR_SUCCESS &&
                    (type == REG_SZ || type == REG_EXPAND_SZ)) {
                    size_t units = size / sizeof(WCHAR);
                    // A stored string usually includes its terminating zero in the size; left in,
                    // it would become part of the path.
                    while (units > 0 && buffer[units - 1] == 0)
                        --units;
                    // The first call only measures, and the second writes into the string sized by
                    // it.
                    const size_t need = Win::Detail::Utf16ToUtf8(buffer, units, nullptr, 0);
                    result.resize(need);
                    Win::Detail::Utf16ToUtf8(buffer, units, result.data(), need);
                }
                RegCloseKey(key);
            }
            RegCloseKey(cls);
        }
        RegCloseKey(root);
    }
    return result;
}

HRESULT InprocClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    // Without a registered library the answer is REGDB_E_CLASSNOTREG, which CoGetClassObjectImpl
    // takes as leave to go on to a local server. A library that is named but does not load, or
    // lacks the entry point, gives a different code and ends the search there.
    const std::string path = ServerPath(clsid, u"InprocServer32");
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    GetClassObjectFn get;
    {
        std::lock_guard lock(Modules().lock);
        auto it = Modules().modules.find(path);
        if (it == Modules().modules.end()) {
            // RTLD_NOW resolves the symbols at once, so a missing one shows up here and not in the
            // middle of a later call. RTLD_LOCAL keeps the library's symbols from being used to
            // resolve those of libraries loaded later.
            void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!h)
                return CO_E_DLLNOTFOUND;
            auto fn = reinterpret_cast<GetClassObjectFn>(dlsym(h, "DllGetClassObject"));
            if (!fn) {
                dlclose(h);
                return CO_E_ERRORINDLL;
            }
            auto unload = reinterpret_cast<CanUnloadFn>(dlsym(h, "DllCanUnloadNow"));
            it = Modules().modules.emplace(path, Module{h, fn, unload}).first;
        }
        get = it->second.getClassObject;
    }
    return get(clsid, riid, ppv);
}

// The object registered in this process for clsid and one of the contexts.
IUnknown* RegisteredObject(REFCLSID clsid, DWORD contexts, DWORD* apartment)
{
    std::lock_guard lock(Classes().lock);
    // The map is ordered by cookie, so among several matching registrations the oldest is found
    // first.
    for (auto& [cookie, reg] : Classes().classes)
        if (reg.clsid == clsid && (reg.context & contexts)) {
            // A suspended class is hidden from requests for a local server until
            // CoResumeClassObjects, but can be found already by one that includes the in-process
            // context.
            if (!(reg.flags & REGCLS_SUSPENDED) || (contexts & CLSCTX_INPROC_SERVER)) {
                // The reference is taken under the lock, so a revocation on another thread cannot
                // drop the last one first. The caller has to release it.
                reg.object->AddRef();
                *apartment = reg.apartment;
                return reg.object;
            }
        }
    return nullptr;
}

HRESULT RequestClassObject(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv, bool* noServer)
{
    *noServer = false;
    // noServer tells the caller that nobody answered, either on connecting or before the reply
    // came, so a server may have to be started. Any other failure comes from somewhere else and
    // leaves it false.
    ConnectionRef c;
    HRESULT hr = Connect(path, &c);
    if (hr == RPC_E_DISCONNECTED) {
        *noServer = true;
        return hr;
    }
    if (FAILED(hr))
        return hr;
    Wire in, out;
    in.PutGuid(clsid);
    in.PutGuid(riid);
    hr = CallOver(c, 0, IID_IUnknown, kMethodGetClassObject, in, out);
    if (hr == RPC_E_DISCONNECTED) {
        *noServer = true; // it went away between connect and answer
        return hr;
    }
    if (FAILED(hr))
        return hr;
    // A reply may succeed and still carry a null interface; callers count on a usable pointer
    // after success, so that case becomes an error.
    hr = out.GetInterface(riid, ppv);
    if (SUCCEEDED(hr) && !*ppv)
        hr = RPC_E_INVALID_DATA;
    return hr;
}

// Shared by the thread that waits for the child and the client that started it. The flag lets the
// client stop waiting for a program that has already ended.
struct SpawnedServer {
    std::atomic<bool> exited{false};
};

HRESULT StartServer(const std::string& program, std::shared_ptr<SpawnedServer>* started)
{
    std::string arg0 = program, arg1 = "-embedding";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid;
    // A server outlives the client that started it and is nobody's console
    // program: it must not hold the client's terminal or output pipes open.
    posix_spawn_file_actions_t files;
    if (posix_spawn_file_actions_init(&files) != 0)
        return E_OUTOFMEMORY;
    bool ok = posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0) == 0;
    // The registry value is used whole as the program's path: there is no search along PATH and no
    // splitting into arguments. The only argument passed is -embedding.
    ok = ok && posix_spawn(&pid, program.c_str(), &files, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    if (!ok)
        return CO_E_SERVER_EXEC_FAILURE;
    auto server = std::make_shared<SpawnedServer>();
    try {
        // The detached thread collects the child's exit status, so that it does not stay behind as
        // a zombie. It holds a share of the state because it may outlast the call that started the
        // server.
        std::thread([pid, server] {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            server->exited = true;
        }).detach();
    } catch (...) {
        return E_OUTOFMEMORY; // the server runs on unreaped; it will still be found
    }
    *started = std::move(server);
    return S_OK;
}

HRESULT LocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    HRESULT hr;
    const std::string dir = SocketDirectory(&hr);
    if (dir.empty())
        return hr;
    const std::string path = dir + "/" + GuidText(clsid);
    const auto deadline = std::chrono::steady_clock::now() + kServerStartWait;
    for (;;) {
        bool noServer;
        hr = RequestClassObject(path, clsid, riid, ppv, &noServer);
        // Success ends the loop, and so does any answer that is neither a missing server nor one
        // that is stopping. Only those two are worth another attempt.
        if (SUCCEEDED(hr) || (!noServer && hr != CO_E_SERVER_STOPPING))
            return hr;
        if (std::chrono::steady_clock::now() >= deadline)
            return noServer ? CO_E_SERVER_EXEC_FAILURE : hr;
        if (hr == CO_E_SERVER_STOPPING) {
            // The old server is on its way out and gives up its socket first.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const std::string program = ServerPath(clsid, u"LocalServer32");
        if (program.empty())
            return REGDB_E_CLASSNOTREG;
        // One client starts the server; the others wait on the lock and then find it.
        const int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0)
            return E_ACCESSDENIED;
        while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // Asked again under the lock, because another client may have started the server while
        // this one waited. Without this, each waiting client would start one more.
        hr = RequestClassObject(path, clsid, riid, ppv, &noServer);
        if (noServer) {
            std::shared_ptr<SpawnedServer> server;
            hr = StartServer(program, &server);
            // Goes on after a successful start and for as long as nobody answers; a failed start
            // skips the loop and its code is returned.
            while (SUCCEEDED(hr) || hr == RPC_E_DISCONNECTED) {
                hr = RequestClassObject(path, clsid, riid, ppv, &noServer);
                if (!noServer)
                    break;
                // A program that ends before it listens is noticed within about 10 ms, not after
                // the full 30 seconds.
                if ((server && server->exited) || std::chrono::steady_clock::now() >= deadline) {
                    hr = CO_E_SERVER_EXEC_FAILURE;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Closing the descriptor also gives up the lock. If the server found was just stopping,
        // the outer loop tries again under the same deadline.
        close(lockFd);
        if (hr != CO_E_SERVER_STOPPING)
            return hr;
    }
}

void SuspendClassListeners()
{
    // The listeners are moved out under the lock and stopped after it is released. The move leaves
    // null in the table, so a later CoRevokeClassObject does not stop the same one twice.
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(Classes().lock);
        Classes().stopping = true;
        for (auto& [cookie, reg] : Classes().classes)
            if (reg.listener)
                listeners.push_back(std::move(reg.listener));
    }
    for (auto& l : listeners)
        StopListener(l);
}

} // namespace

HRESULT ServeClassObject(REFCLSID clsid, REFIID riid, std::function<void(HRESULT, Wire&)> reply)
{
    // Returning S_OK means only that the work was queued; the result itself goes through reply. A
    // failure found before that is returned directly.
    DWORD apartment = 0;
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(Classes().lock);
        if (Classes().stopping)
            return CO_E_SERVER_STOPPING;
    }
    object = RegisteredObject(clsid, CLSCTX_LOCAL_SERVER, &apartment);
    if (!object) {
        std::lock_guard lock(Classes().lock);
        const auto& gone = Classes().withdrawn;
        // A class served earlier and since revoked is reported as stopping, so the client tries
        // again and reaches or starts a new server. An id this process never served gets the final
        // answer.
        return std::find(gone.begin(), gone.end(), clsid) != gone.end() ? CO_E_SERVER_STOPPING : REGDB_E_CLASSNOTREG;
    }
    IID iid = riid;
    auto work = [object, iid, reply] {
        Wire out;
        HRESULT hr;
        {
            // The last server reference may have gone while this work was waiting in the queue, so
            // the flag is read once more before the object is handed out.
            std::lock_guard lock(Classes().lock);
            hr = Classes().stopping ? CO_E_SERVER_STOPPING : S_OK;
        }
        // An exception turned into a code here still lets the reference be released and the reply
        // be sent; the client would otherwise wait for an answer.
        if (SUCCEEDED(hr))
            hr = KVS::GuardedCall([&] { return out.PutInterface(iid, object); });
        object->Release();
        reply(hr, out);
    };
    auto stopping = [reply] {
        Wire none;
        reply(CO_E_SERVER_STOPPING, none);
    };
    if (!QueueInApartment(apartment, work, stopping))
        return CO_E_SERVER_STOPPING;
    return S_OK;
}

void RevokeApartmentClasses(DWORD apartment)
{
    // The cookies are collected first because CoRevokeClassObject takes the same lock, which is
    // not recursive, and erases from the map being walked.
    std::vector<DWORD> cookies;
    {
        std::lock_guard lock(Classes().lock);
        for (auto& [cookie, reg] : Classes().classes)
            if (reg.apartment == apartment)
                cookies.push_back(cookie);
    }
    for (DWORD c : cookies)
        CoRevokeClassObject(c);
}

} // namespace Com::Detail

using namespace Com;
using namespace Com::Detail;

static HRESULT CoGetClassObjectImpl(REFCLSID clsid, DWORD clsctx, void*, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (CurrentApartment() == kNoApartment)
        return CO_E_NOTINITIALIZED;
    DWORD apartment;
    if (IUnknown* own = RegisteredObject(clsid, clsctx, &apartment)) {
        const HRESULT hr = own->QueryInterface(riid, ppv);
        own->Release();
        return hr;
    }
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if (clsctx & CLSCTX_INPROC_SERVER) {
        hr = InprocClassObject(clsid, riid, ppv);
        // Any other result is final, success or failure. With both contexts given, a library that
        // fails to load gives CO_E_DLLNOTFOUND and no server is tried.
        if (hr != REGDB_E_CLASSNOTREG)
            return hr;
    }
    if (clsctx & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER))
        hr = LocalServerClassObject(clsid, riid, ppv);
    return hr;
}

static HRESULT CoCreateInstanceImpl(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // A server that is shutting down refuses new objects; by the time it
    // says so it has given up its socket, so asking again reaches (or
    // starts) a new one.
    const auto deadline = std::chrono::steady_clock::now() + kServerStartWait;
    for (;;) {
        IClassFactory* factory = nullptr;
        HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        // The class object may come from a server that begins to stop before it creates the
        // instance, so this call can be refused even though the one before it succeeded.
        hr = factory->CreateInstance(outer, riid, ppv);
        factory->Release();
        // Tries again only when the request allows a server process. An in-process factory that
        // returns this code has its answer passed straight on.
        if (hr != CO_E_SERVER_STOPPING || !(clsctx & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) ||
            std::chrono::steady_clock::now() >= deadline)
            return hr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

static HRESULT CoRegisterClassObjectImpl(REFCLSID clsid, IUnknown* object, DWORD clsctx, DWORD flags, DWORD* cookie)
{
    if (!object || !cookie)
        return E_INVALIDARG;
    *cookie = 0;
    const DWORD apartment = CurrentApartment();
    if (apartment == kNoApartment)
        return CO_E_NOTINITIALIZED;
    // The class is listed before its socket listens, so a client that
    // connects the moment the socket appears finds it.
    object->AddRef();
    DWORD c;
    {
        std::lock_guard lock(Classes().lock);
        c = Classes().nextCookie++;
        // The table's reference was taken above. It is given back on the failure path below or by
        // CoRevokeClassObject.
        Classes().classes[c] = ClassRegistration{clsid, object, clsctx, flags, apartment, nullptr};
        auto& gone = Classes().withdrawn;
        // The class is offered again, so from here on it no longer counts as withdrawn.
        gone.erase(std::remove(gone.begin(), gone.end(), clsid), gone.end());
    }
    // A suspended class is listed but gets no socket yet; CoResumeClassObjects opens it. A class
    // for in-process use never needs one.
    if ((clsctx & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) && !(flags & REGCLS_SUSPENDED)) {
        HRESULT hr;
        std::shared_ptr<Listener> listener;
        const std::string dir = SocketDirectory(&hr);
        if (!dir.empty())
            hr = StartListener(dir + "/" + GuidText(clsid), &listener);
        // Without a socket no other process could reach the class, so the entry and its reference
        // are taken back and the caller's cookie stays 0.
        if (dir.empty() || FAILED(hr)) {
            {
                std::lock_guard lock(Classes().lock);
                Classes().classes.erase(c);
            }
            object->Release();
            return hr;
        }
        // The server may have begun to stop meanwhile: then the socket goes.
        std::shared_ptr<Listener> orphan;
        {
            std::lock_guard lock(Classes().lock);
            auto it = Classes().classes.find(c);
            // The entry is looked up again by cookie because the lock was open while the socket
            // was being set up, and the class may have been revoked in that time.
            if (it != Classes().classes.end() && !Classes().stopping)
                it->second.listener = std::move(listener);
            else
                orphan = std::move(listener);
        }
        if (orphan)
            StopListener(orphan);
    }
    *cookie = c;
    return S_OK;
}

static HRESULT CoRevokeClassObjectImpl(DWORD cookie)
{
    ClassRegistration reg;
    {
        std::lock_guard lock(Classes().lock);
        auto it = Classes().classes.find(cookie);
        if (it == Classes().classes.end())
            return CO_E_OBJNOTREG;
        // The entry is moved out and erased in one step under the lock, so of two calls with the
        // same cookie only one finds it and the other gets CO_E_OBJNOTREG.
        reg = std::move(it->second);
        Classes().classes.erase(it);
        auto& gone = Classes().withdrawn;
        // Only classes offered to other processes are remembered, and each id once, however often
        // it is registered and revoked.
        if ((reg.context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) &&
            std::find(gone.begin(), gone.end(), reg.clsid) == gone.end())
            gone.push_back(reg.clsid);
    }
    if (reg.listener)
        StopListener(reg.listener);
    // Released after the lock is gone: the last release may run the object's destructor, and a
    // call from there into this table would block on the lock.
    reg.object->Release();
    return S_OK;
}

static HRESULT CoResumeClassObjectsImpl()
{
    std::vector<std::pair<DWORD, std::string>> wanted;
    HRESULT hr;
    const std::string dir = SocketDirectory(&hr);
    if (dir.empty())
        return hr;
    {
        std::lock_guard lock(Classes().lock);
        for (auto& [cookie, reg] : Classes().classes)
            if ((reg.flags & REGCLS_SUSPENDED) && (reg.context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER))) {
                // Clearing the flag under the lock makes the class visible to local requests
                // before its socket exists, the same order as in registration. It also keeps a
                // second call from picking the class up again.
                reg.flags &= ~static_cast<DWORD>(REGCLS_SUSPENDED);
                wanted.emplace_back(cookie, dir + "/" + GuidText(reg.clsid));
            }
    }
    for (auto& [cookie, path] : wanted) {
        std::shared_ptr<Listener> l;
        if (FAILED(hr = StartListener(path, &l)))
            return hr;
        std::lock_guard lock(Classes().lock);
        // The class may have been revoked while its socket was being opened; then nobody owns the
        // listener and it is stopped here.
        auto it = Classes().classes.find(cookie);
        if (it != Classes().classes.end())
            it->second.listener = std::move(l);
        else
            StopListener(l);
    }
    return S_OK;
}

ULONG CoAddRefServerProcess()
{
    std::lock_guard lock(Classes().lock);
    return ++Classes().serverRefs;
}

ULONG CoReleaseServerProcess()
{
    ULONG left;
    {
        std::lock_guard lock(Classes().lock);
        // A release without a matching reference changes nothing and does not run the shutdown a
        // second time.
        if (Classes().serverRefs == 0)
            return 0;
        // The count is copied under the lock and acted on after it, because SuspendClassListeners
        // takes the same lock. With two references, the first release returns 1 and leaves the
        // classes open, and the second returns 0 and closes them.
        left = --Classes().serverRefs;
    }
    // From now on new activations are refused and new clients start a new server.
    if (left == 0)
        SuspendClassListeners();
    return left;
}

void CoFreeUnusedLibraries()
{
    std::lock_guard lock(Modules().lock);
    for (auto it = Modules().modules.begin(); it != Modules().modules.end();) {
        // A library goes only if it exports the query and answers S_OK. Its entry is erased along
        // with it, so the next request for that path loads it afresh.
        if (it->second.canUnload && it->second.canUnload() == S_OK) {
            dlclose(it->second.handle);
            it = Modules().modules.erase(it);
        } else {
            ++it;
        }
    }
}

// The public entry points: an allocation failure or an exception of the
// system's family anywhere below becomes its HRESULT, never an escape.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* serverInfo, REFIID riid, void** ppv)
{
    return KVS::GuardedCall([&] { return CoGetClassObjectImpl(clsid, clsctx, serverInfo, riid, ppv); });
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv)
{
    return KVS::GuardedCall([&] { return CoCreateInstanceImpl(clsid, outer, clsctx, riid, ppv); });
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD clsctx, DWORD flags, DWORD* cookie)
{
    return KVS::GuardedCall([&] { return CoRegisterClassObjectImpl(clsid, object, clsctx, flags, cookie); });
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    return KVS::GuardedCall([&] { return CoRevokeClassObjectImpl(cookie); });
}

HRESULT CoResumeClassObjects()
{
    return KVS::GuardedCall([&] { return CoResumeClassObjectsImpl(); });
}
