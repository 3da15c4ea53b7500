// A horizontal bar filled in proportion to a position between a minimum and a maximum. It draws
// into an existing dialog control that it takes over.
#pragma once

#include "platform/Dc.h"

class CProgressBar : public CWnd {
public:
    // Stores the position and redraws the bar at once; returns the previous position.
    int32_t SetPos(int32_t pos);
    int32_t GetPos() const { return m_nPos; }

    int32_t m_nMin = 0;
    int32_t m_nMax = 100;
    int32_t m_nPos = 0;
    BOOL m_bOwnBarColor = FALSE;
    BOOL m_bOwnBackColor = FALSE;
    COLORREF m_crBar = 0;
    COLORREF m_crBack = 0x00FFFFFF;

protected:
    void OnPaint() override;

private:
    void Draw(CDC& dc, int32_t pos);
};
