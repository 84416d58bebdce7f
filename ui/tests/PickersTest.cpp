/*
 * Drives the file and colour dialogs of ui/Pickers.h against fakes. The fixture registers class
 * factories under the system's open and save CLSIDs; they build a FakeFileDialog that answers from
 * the global g_script and writes what it was told back into it. A test sets the script, calls a
 * picker and then reads the same global for the options, the filter and the count of live objects.
 * The colour test works alike, through a ChooseColorW defined at the end and the globals beside
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/Pickers.h"

namespace {

// A test sets show and result and the fakes read them; the other fields are written by the fakes.
// live goes up in both fake constructors and down at the last Release, so 0 after a call means
// that the references taken were given back.
struct PickerScript {
    HRESULT show = S_OK;
    std::u16string result = u"/home/user/поле.tsro";
    DWORD options = 0;
    std::u16string typeName, typePattern;
    UINT typeIndex = 0;
    int live = 0;
    CLSID created{};
};
PickerScript g_script;

class FakeItem final : public IShellItem {
public:
    FakeItem() { ++g_script.live; }
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override
    {
        if (--count_ == 0) {
            --g_script.live;
            delete this;
            return 0;
        }
        return count_;
    }
    HRESULT GetDisplayName(SIGDN form, LPWSTR* name) override
    {
        // A picker that asks for another form, such as a display name, gets an error and not a
        // path.
        if (form != SIGDN_FILESYSPATH)
            return E_INVALIDARG;
        // The terminator is counted, so an empty result still gives a valid buffer of (0 + 1) * 2
        // = 2 bytes. It comes from CoTaskMemAlloc because under COM rules the caller frees the
        // string with CoTaskMemFree.
        const size_t bytes = (g_script.result.size() + 1) * sizeof(WCHAR);
        *name = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        std::memcpy(*name, g_script.result.c_str(), bytes);
        return S_OK;
    }

private:
    // Starts at 1 for the reference that GetResult hands to its caller.
    ULONG count_ = 1;
};

class FakeFileDialog final : public IFileDialog {
public:
    FakeFileDialog() { ++g_script.live; }
    HRESULT QueryInterface(REFIID, void** out) override
    {
        // An interface handed out carries a reference of its own. CreateInstance depends on this,
        // as it drops the creation reference right after the call.
        AddRef();
        *out = static_cast<IFileDialog*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override
    {
        if (--count_ == 0) {
            --g_script.live;
            delete this;
            return 0;
        }
        return count_;
    }
    HRESULT Show(HWND) override { return g_script.show; }
    HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* types) override
    {
        // One filter is expected, which is why types[0] alone is read. The texts are copied, since
        // the pointers belong to the caller.
        if (count != 1)
            return E_INVALIDARG;
        g_script.typeName = types[0].pszName;
        g_script.typePattern = types[0].pszSpec;
        return S_OK;
    }
    HRESULT SetFileTypeIndex(UINT index) override
    {
        g_script.typeIndex = index;
        return S_OK;
    }
    HRESULT GetFileTypeIndex(UINT* index) override
    {
        *index = g_script.typeIndex;
        return S_OK;
    }
    HRESULT SetOptions(DWORD options) override
    {
        g_script.options = options;
        return S_OK;
    }
    // Reports a non-zero starting value, so that a test can tell flags added to the current ones
    // from flags that overwrite them.
    HRESULT GetOptions(DWORD* options) override
    {
        *options = FOS_NOCHANGEDIR;
        return S_OK;
    }
    HRESULT SetFileName(LPCWSTR) override { return S_OK; }
    HRESULT GetFileName(LPWSTR* name) override
    {
        *name = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetTitle(LPCWSTR) override { return S_OK; }
    HRESULT SetDefaultExtension(LPCWSTR) override { return S_OK; }
    HRESULT GetResult(IShellItem** item) override
    {
        *item = new FakeItem();
        return S_OK;
    }

private:
    ULONG count_ = 1;
};

class Factory final : public IClassFactory {
public:
    explicit Factory(const CLSID& clsid) : clsid_(clsid) {}
    HRESULT QueryInterface(REFIID, void** out) override
    {
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factories are members of the fixture and are not reference counted. The fixed answers 2
    // and 1 tell a caller that the object is still in use.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** out) override
    {
        // Tells the test which of the two registered classes was asked for.
        g_script.created = clsid_;
        auto* d = new FakeFileDialog();
        const HRESULT hr = d->QueryInterface(riid, out);
        // The count goes from 1 at construction to 2 in QueryInterface and back to 1 here, so the
        // reference in out is the last one and its Release deletes the dialog.
        d->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    CLSID clsid_;
};

class Pickers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script is global and outlives a test, so it goes back to its defaults first.
        g_script = PickerScript();
        ASSERT_GE(CoInitialize(nullptr), 0);
        ASSERT_GE(CoRegisterClassObject(CLSID_FileOpenDialog, &open_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookies_[0]),
                  0);
        ASSERT_GE(CoRegisterClassObject(CLSID_FileSaveDialog, &save_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookies_[1]),
                  0);
    }
    void TearDown() override
    {
        // The registrations are revoked while COM is still initialised; the cookies are what
        // registering each class gave back.
        CoRevokeClassObject(cookies_[0]);
        CoRevokeClassObject(cookies_[1]);
        CoUninitialize();
    }
    Factory open_{CLSID_FileOpenDialog};
    Factory save_{CLSID_FileSaveDialog};
    DWORD cookies_[2] = {};
};

TEST_F(Pickers, FileDialogsReturnThePathOrKeepItOnCancel)
{
    // Starts with a text, so the test can see it replaced on success.
    KVS::WideString path(u"старый");
    EXPECT_TRUE(KVW::ShowOpenFileDialog(nullptr, u"Проект", u"*.tsro", path));
    EXPECT_EQ(std::u16string(path.Text()), g_script.result);
    EXPECT_EQ(std::memcmp(&g_script.created, &CLSID_FileOpenDialog, sizeof(CLSID)), 0);
    EXPECT_EQ(g_script.options, FOS_NOCHANGEDIR | FOS_FILEMUSTEXIST) << "the current options are kept";
    EXPECT_EQ(g_script.typeName, u"Проект");
    EXPECT_EQ(g_script.typePattern, u"*.tsro");
    EXPECT_EQ(g_script.typeIndex, 1u);
    EXPECT_EQ(g_script.live, 0) << "every interface is released";

    // path still holds the result of the open call. Cancelling is a false return and not an
    // exception.
    g_script.show = HRESULT_FROM_WIN32(ERROR_CANCELLED);
    EXPECT_FALSE(KVW::ShowSaveFileDialog(nullptr, u"Проект", u"*.tsro", path));
    EXPECT_EQ(std::u16string(path.Text()), g_script.result) << "cancel keeps the previous path";
    EXPECT_EQ(g_script.options, FOS_NOCHANGEDIR | FOS_OVERWRITEPROMPT);

    // A failure other than the cancel code arrives as an exception with the HRESULT in it. The
    // live count checked afterwards shows that the dialog is released on this way out too.
    g_script.show = E_OUTOFMEMORY;
    try {
        KVW::ShowSaveFileDialog(nullptr, u"", u"*", path);
        FAIL();
    } catch (const KVS::Exception& e) {
        EXPECT_EQ(e.code, E_OUTOFMEMORY);
    }
    EXPECT_EQ(g_script.live, 0);

    g_script.show = S_OK;
    // An empty path from a confirmed dialog still counts as a pick, so the call answers true.
    g_script.result.clear();
    EXPECT_TRUE(KVW::ShowOpenFileDialog(nullptr, u"", u"*", path));
    EXPECT_TRUE(path.IsStaticEmpty()) << "an empty name is the shared empty text";
}

// Filled by the fake dialog. The sixteen custom colours are copied apart, because lpCustColors
// points at memory of the caller that may be gone once the call returns.
CHOOSECOLORW g_seen{};
COLORREF g_seenCustom[16];
BOOL g_pick = TRUE;

TEST(ColorPicker, StartsWithTheCallersColourAndNoCustomColours)
{
    COLORREF c = RGB(1, 2, 3);
    g_pick = TRUE;
    EXPECT_TRUE(KVW::ChooseColorDialog(nullptr, c));
    EXPECT_EQ(g_seen.rgbResult, RGB(1, 2, 3));
    // CC_RGBINIT makes the dialog start from rgbResult; without it the caller's colour would be
    // ignored.
    EXPECT_EQ(g_seen.Flags, CC_FULLOPEN | CC_RGBINIT);
    for (COLORREF custom : g_seenCustom)
        EXPECT_EQ(custom, 0u);
    EXPECT_EQ(c, RGB(9, 8, 7));
    g_pick = FALSE;
    EXPECT_FALSE(KVW::ChooseColorDialog(nullptr, c));
    EXPECT_EQ(c, RGB(9, 8, 7)) << "cancel leaves the colour";
}

} // namespace

// The colour dialog of the tests: it notes what it was given and picks 9, 8, 7.
BOOL ChooseColorW(CHOOSECOLORW* choose)
{
    // Taken before the pick is written, so g_seen.rgbResult is the colour the caller started with.
    g_seen = *choose;
    std::memcpy(g_seenCustom, choose->lpCustColors, sizeof g_seenCustom);
    if (!g_pick)
        return FALSE;
    choose->rgbResult = RGB(9, 8, 7);
    return TRUE;
}
