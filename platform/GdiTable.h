// Ownership of every DC and GDI object handed out in one boot: a handle is valid while it is in
// its session's table, so a stale handle or one from another boot fails cleanly instead of being
// followed. What a boot leaves behind goes with its session.
#pragma once

#include "platform/Gdi.h"

#include <memory>
#include <unordered_map>

namespace platform {

// The largest bitmap side that the device creates or decodes.
constexpr int kMaxBitmapSide = 4096;

class GdiTable {
public:
    GdiTable();
    GdiTable(const GdiTable&) = delete;
    GdiTable& operator=(const GdiTable&) = delete;

    // The table of the current session.
    static GdiTable& Current();

    DeviceContext* AddDc(std::unique_ptr<DeviceContext> dc);
    template <class T> T* Add(std::unique_ptr<T> object) {
        T* raw = object.get();
        m_objects.emplace(raw, Entry{std::move(object), false});
        return raw;
    }

    // The DC behind a handle, or null when the handle is not a live DC.
    DeviceContext* Dc(HDC dc) const;
    // The object behind a handle as T, or null when it is not a live T.
    template <class T> T* Find(const GdiObject* object) const {
        auto it = m_objects.find(object);
        return it == m_objects.end() ? nullptr : dynamic_cast<T*>(it->second.object.get());
    }

    bool DeleteDc(HDC dc);
    // Stock objects are never deleted (TRUE); objects selected into a DC are refused (FALSE).
    bool DeleteObject(const GdiObject* object);
    // The memory DC that has this bitmap selected, if any.
    DeviceContext* HolderOf(const BitmapObject* bitmap) const;

    // What every new DC starts with: a 1 x 1 monochrome bitmap, a white brush and the dialog font.
    BitmapObject* StockBitmap() const { return m_stockBitmap; }
    BrushObject* StockBrush() const { return m_stockBrush; }
    FontObject* StockFont() const { return m_stockFont; }

    GdiCounts Counts() const;

private:
    bool IsSelected(const GdiObject* object) const;

    struct Entry {
        std::unique_ptr<GdiObject> object;
        bool stock;
    };
    std::unordered_map<const DeviceContext*, std::unique_ptr<DeviceContext>> m_dcs;
    std::unordered_map<const GdiObject*, Entry> m_objects;
    BitmapObject* m_stockBitmap = nullptr;
    BrushObject* m_stockBrush = nullptr;
    FontObject* m_stockFont = nullptr;
};

} // namespace platform
