/*
 * Owns the DCs and GDI objects of a session in two maps keyed by each one's address, which is also
 * its handle. Handles are looked up before use, so a deleted one is simply not found. Selection is
 * not counted anywhere: it is read from the fields of the live DCs whenever an object is to be
 * deleted or a bitmap's holder is sought.
 */
#include "platform/GdiTable.h"

#include "platform/Session.h"

namespace platform {

GdiTable& GdiTable::Current() {
    return Session::Current().Gdi();
}

GdiTable::GdiTable() {
    auto stock = [this](auto object) {
        // Taken before the move, which empties the pointer.
        auto* raw = object.get();
        m_objects.emplace(raw, Entry{std::move(object), true});
        return raw;
    };
    m_stockBitmap = stock(std::make_unique<BitmapObject>(1, 1, 1, true, std::vector<RGBQUAD>{}));
    m_stockBrush = stock(std::make_unique<BrushObject>(0x00FFFFFF));
    m_stockFont = stock(std::make_unique<FontObject>(MakeLogFont(u"MS Shell Dlg", 8)));
}

DeviceContext* GdiTable::AddDc(std::unique_ptr<DeviceContext> dc) {
    DeviceContext* raw = dc.get();
    m_dcs.emplace(raw, std::move(dc));
    return raw;
}

DeviceContext* GdiTable::Dc(HDC dc) const {
    auto it = m_dcs.find(dc);
    return it == m_dcs.end() ? nullptr : it->second.get();
}

bool GdiTable::DeleteDc(HDC dc) {
    return m_dcs.erase(dc) != 0;
}

bool GdiTable::IsSelected(const GdiObject* object) const {
    for (const auto& [key, dc] : m_dcs) {
        if (dc->bitmap == object || dc->brush == object || dc->font == object) {
            return true;
        }
    }
    return false;
}

bool GdiTable::DeleteObject(const GdiObject* object) {
    auto it = m_objects.find(object);
    if (it == m_objects.end()) {
        return false;
    }
    // Tested before the selection, so a stock object reports success even while a DC holds it.
    if (it->second.stock) {
        return true;
    }
    if (IsSelected(object)) {
        return false;
    }
    m_objects.erase(it);
    return true;
}

DeviceContext* GdiTable::HolderOf(const BitmapObject* bitmap) const {
    for (const auto& [key, dc] : m_dcs) {
        if (dc->bitmap == bitmap) {
            // The stock bitmap can have several holders; this returns whichever comes first.
            return dc.get();
        }
    }
    return nullptr;
}

GdiCounts GdiTable::Counts() const {
    GdiCounts counts;
    counts.dcs = m_dcs.size();
    for (const auto& [key, entry] : m_objects) {
        // Stock objects are left out, so a new table counts zero.
        counts.objects += entry.stock ? 0 : 1;
    }
    return counts;
}

GdiCounts CountGdiObjects() {
    return GdiTable::Current().Counts();
}

} // namespace platform
