// CDialog of the class library: a window built from a dialog template and run modally in a
// nested message loop. DoModal returns the value given to EndDialog.
#pragma once

#include "platform/DialogTemplate.h"
#include "platform/Wnd.h"

class CDataExchange {
public:
    CWnd* m_pDlgWnd = nullptr;
    BOOL m_bSaveAndValidate = FALSE;
};

// Binds a dialog control to a class-library object that then handles its messages.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);

class CButton : public CWnd {};

class CDialog : public CWnd {
public:
    CDialog(int templateId, CWnd* parent);
    ~CDialog() override;

    virtual intptr_t DoModal();
    void EndDialog(int result);
    BOOL UpdateData(BOOL save = TRUE);
    int TemplateId() const { return m_nTemplateId; }
    // The template holds a control with that id.
    bool HasControl(int id) const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* dx);

    CWnd* m_pParentWnd;

private:
    int m_nTemplateId;
    bool m_bEnded = false;
    int m_nModalResult = -1;
};

// The application object: the program's entry runs InitInstance and, when it returns FALSE,
// ExitInstance.
class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance() { return 0; }
    void SetRegistryKey(LPCWSTR key) { m_strRegistryKey = key != nullptr ? key : u""; }
    CWnd* m_pMainWnd = nullptr;
    CString m_strRegistryKey;
};

// The application object of the program (the one CWinApp constructed), or null.
CWinApp* AfxGetApp();

// The dialog's font base units, from its template's font.
platform::FontMetrics DialogBaseUnits(const platform::DialogTemplate& t);
