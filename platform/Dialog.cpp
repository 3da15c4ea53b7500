/*
 * Runs dialogs built from template data. DoModal finds the template through the session's lookup
 * function, creates the window and its controls, sends WM_INITDIALOG and then pumps messages until
 * EndDialog sets m_bEnded or the window goes. WindowProc and PreTranslateMessage turn closing,
 * Enter and Escape into OnOK or OnCancel, which end that loop. UpdateData moves values between
 * controls and members through DoDataExchange and the DDX functions. The application pointer
 * behind AfxGetApp is kept here too.
 */
#include "platform/Dialog.h"

#include "platform/Dc.h"
#include "platform/Session.h"

namespace platform {

void SetDialogResources(DialogTemplateLookup lookup) {
    Session::Current().dialogResources = lookup;
}

const DialogTemplate* FindDialogResource(int id) {
    DialogTemplateLookup lookup = Session::Current().dialogResources;
    return lookup != nullptr ? lookup(id) : nullptr;
}

} // namespace platform

using namespace platform;

namespace {

CWinApp* g_app = nullptr;

} // namespace

CWinApp::CWinApp() {
    g_app = this;
}

CWinApp::~CWinApp() {
    // Destroying an older application object must not clear the pointer to one constructed after
    // it.
    if (g_app == this) {
        g_app = nullptr;
    }
}

CWinApp* AfxGetApp() {
    return g_app;
}

FontMetrics DialogBaseUnits(const DialogTemplate& t) {
    return MetricsFor(t.fontFace, t.pointSize);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // UpdateData runs the same exchange many times, so a control that is already attached is left
    // alone and gets subclassed once.
    if (dx == nullptr || dx->m_pDlgWnd == nullptr || control.m_hWnd != nullptr) {
        return;
    }
    HWND item = dx->m_pDlgWnd->GetDlgItem(id);
    if (item != nullptr) {
        control.SubclassWindow(item);
    }
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    if (dx == nullptr || dx->m_pDlgWnd == nullptr) {
        return;
    }
    HWND item = dx->m_pDlgWnd->GetDlgItem(id);
    if (item == nullptr) {
        return;
    }
    if (dx->m_bSaveAndValidate) {
        value = item->text;
    } else {
        ::SetWindowTextW(item, value.c_str());
    }
}

CDialog::CDialog(int templateId, CWnd* parent) : m_pParentWnd(parent), m_nTemplateId(templateId) {}

CDialog::~CDialog() = default;

bool CDialog::HasControl(int id) const {
    const DialogTemplate* t = FindDialogResource(m_nTemplateId);
    if (t == nullptr) {
        return false;
    }
    for (const DialogItem& item : t->items) {
        if (item.id == id) {
            return true;
        }
    }
    return false;
}

intptr_t CDialog::DoModal() {
    const DialogTemplate* t = FindDialogResource(m_nTemplateId);
    // A missing lookup function, an unknown id and a dialog that still has a window all give -1,
    // before anything is created.
    if (t == nullptr || m_hWnd != nullptr) {
        return -1;
    }
    WindowManager& wm = Session::Current().Windows();
    FontMetrics base = DialogBaseUnits(*t);
    // Dialog units are quarters of the average character width and eighths of the height.
    // Multiplying first keeps the fraction: 50 units at width 6 give 50 * 6 / 4 = 75 pixels, where
    // 6 / 4 first would give 50.
    auto px = [&](int du) { return du * base.averageWidth / 4; };
    auto py = [&](int du) { return du * base.height / 8; };

    // The template gives the client area; the frame adds the caption and border.
    int frameX = 0;
    int frameY = 0;
    if ((t->style & WS_BORDER) != 0) {
        frameX += 2 * kBorderWidth;
        frameY += 2 * kBorderWidth;
    }
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared; a
    // plain border must not add caption height.
    if ((t->style & WS_CAPTION) == WS_CAPTION) {
        frameY += kCaptionHeight;
    }
    int width = px(t->cx) + frameX;
    int height = py(t->cy) + frameY;
    int x = px(t->x);
    int y = py(t->y);
    if ((t->style & DS_CENTER) != 0) {
        x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    // Created hidden, so the controls and WM_INITDIALOG are done before the window shows.
    HWND w = wm.Create(u"#32770", t->caption, t->style & ~WS_VISIBLE, 0, {x, y, x + width, y + height},
                       nullptr, 0, this);
    m_hWnd = w;
    LOGFONTW lf = MakeLogFont(t->fontFace, t->pointSize);
    // The dialog's font lives as long as this modal run, also when the run ends in DeviceIdle.
    CFont font;
    font.CreateFontIndirect(&lf);
    w->font = font;
    RECT client = wm.ClientRect(w);
    for (const DialogItem& item : t->items) {
        // Right and bottom edges convert the sum, not the size alone, so touching controls share
        // an edge. At width 6, x = 1 and cx = 1 end at 2 * 6 / 4 = 3, whereas two separate
        // conversions would give 1 + 1 = 2.
        RECT r{client.left + px(item.x), client.top + py(item.y), client.left + px(item.x + item.cx),
               client.top + py(item.y + item.cy)};
        HWND c =
            wm.Create(item.className, item.text, item.style | WS_CHILD, item.exStyle, r, w, item.id, nullptr);
        c->font = font;
    }

    // Reset before WM_INITDIALOG goes out, so an EndDialog called from OnInitDialog counts: the
    // dialog is then not shown here and the loop does not start. The -1 stays as the result if the
    // loop stops without EndDialog.
    m_bEnded = false;
    m_nModalResult = -1;
    SendMessage(WM_INITDIALOG, 0, 0);
    if (!m_bEnded && ::IsWindow(w) && !w->visible) {
        ::ShowWindow(w, SW_SHOW);
    }
    if (wm.modalStarted && ::IsWindow(w)) {
        wm.modalStarted(w);
    }
    // The top of the run catches DeviceIdle from inside this loop; the window goes with the object.
    try {
        while (!m_bEnded && ::IsWindow(w)) {
            MSG msg;
            if (!GetMessageW(&msg, nullptr, 0, 0)) {
                break;
            }
            // The target window's own handler sees the message first, then the dialog, unless they
            // are the same object. A message without a window goes straight to the dialog.
            CWnd* target = ::IsWindow(msg.hwnd) ? msg.hwnd->handler : nullptr;
            if (target != nullptr && target->PreTranslateMessage(&msg)) {
                continue;
            }
            if (target != this && PreTranslateMessage(&msg)) {
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    } catch (const DeviceIdle&) {
        if (wm.modalLeftOpen && ::IsWindow(w)) {
            wm.modalLeftOpen(w);
        }
        // Rethrowing skips the cleanup below, so m_hWnd stays set here.
        throw;
    }
    if (wm.modalEnded && ::IsWindow(w)) {
        wm.modalEnded(w, m_nModalResult);
    }
    if (::IsWindow(w)) {
        ::ShowWindow(w, SW_HIDE);
        // Detached before it is destroyed, so the window no longer points at this object while it
        // goes down.
        w->handler = nullptr;
        ::DestroyWindow(w);
    }
    m_hWnd = nullptr;
    return m_nModalResult;
}

void CDialog::EndDialog(int result) {
    // Only records the end; DoModal tests the flag before it fetches another message, so the
    // running handler finishes with the window still there.
    m_bEnded = true;
    m_nModalResult = result;
}

BOOL CDialog::UpdateData(BOOL save) {
    CDataExchange dx;
    dx.m_pDlgWnd = this;
    dx.m_bSaveAndValidate = save;
    DoDataExchange(&dx);
    return TRUE;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        // PreTranslateMessage sends its commands with lParam 0. A command with a nonzero lParam
        // goes on to the base class.
        if (lParam == 0 && LOWORD(static_cast<uint32_t>(wParam)) == IDOK) {
            OnOK();
            return 0;
        }
        if (lParam == 0 && LOWORD(static_cast<uint32_t>(wParam)) == IDCANCEL) {
            OnCancel();
            return 0;
        }
        break;
    case WM_CLOSE:
        OnCancel();
        return 0;
    default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    // The dialog manager turns Enter and Escape into the default buttons' commands.
    if (msg->message == WM_KEYDOWN && (msg->hwnd == m_hWnd || (msg->hwnd && msg->hwnd->parent == m_hWnd))) {
        // TRUE keeps the key from being translated and dispatched.
        if (msg->wParam == VK_RETURN) {
            SendMessage(WM_COMMAND, IDOK, 0);
            return TRUE;
        }
        if (msg->wParam == VK_ESCAPE) {
            SendMessage(WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // The controls are read before the dialog ends, while they still exist; OnCancel leaves the
    // members as they were.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}
