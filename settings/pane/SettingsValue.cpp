/*
 * Binds one key of a store to a QML value, reading and writing by the type of the fallback.
 * Setting the key moves the store observer to it, and a change seen there comes back as
 * valueChanged, which makes bindings read value() again. Nothing is cached: value() asks the store
 * each time.
 */
#include "settings/pane/SettingsValue.h"

#include <QMetaObject>
#include <QPointer>

namespace sorvanto {

namespace {
platform::UserDefaults*& storeOverride() {
    static platform::UserDefaults* store = nullptr;
    return store;
}
}  // namespace

void SettingsValue::setStore(platform::UserDefaults* store) { storeOverride() = store; }

platform::UserDefaults& SettingsValue::store() {
    return storeOverride() ? *storeOverride() : platform::UserDefaults::standard();
}

// The store is bound once, here. A later setStore() does not move this object, and the store must
// outlive it because the destructor may still remove an observer from it.
SettingsValue::SettingsValue(QObject* parent) : QObject(parent), store_(store()) {}

SettingsValue::~SettingsValue() { unobserve(); }

void SettingsValue::unobserve() {
    // Token 0 stands for no observer, which makes a repeated call harmless.
    if (token_ != 0) store_.removeObserver(token_);
    token_ = 0;
}

void SettingsValue::setKey(const QString& key) {
    if (key == key_) return;
    // The old observer goes before the key changes, or changes of the former key would still be
    // signalled.
    unobserve();
    key_ = key;
    if (!key_.isEmpty()) {
        QPointer<SettingsValue> self(this);
        token_ = store_.observe(key_.toStdString(), [self](const std::string&, const auto&) {
            if (!self) return;
            // On this object's thread the signal is emitted at once; from another thread it is
            // queued to this one.
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) emit self->valueChanged();
                },
                Qt::AutoConnection);
        });
    }
    emit keyChanged();
    emit valueChanged();
}

void SettingsValue::setFallback(const QVariant& fallback) {
    fallback_ = fallback;
    emit valueChanged();
}

QVariant SettingsValue::value() const {
    if (key_.isEmpty()) return fallback_;
    const std::string key = key_.toStdString();
    // The fallback's type picks the getter: with false as fallback, only a stored boolean is
    // returned, and otherwise the fallback is.
    switch (fallback_.typeId()) {
        case QMetaType::Bool:
            if (const auto v = store_.boolValue(key)) return *v;
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
            if (const auto v = store_.intValue(key)) return QVariant::fromValue(static_cast<qlonglong>(*v));
            break;
        case QMetaType::Double:
            if (const auto v = store_.doubleValue(key)) return *v;
            break;
        default:
            if (const auto v = store_.stringValue(key)) return QString::fromStdString(*v);
            break;
    }
    return fallback_;
}

void SettingsValue::setValue(const QVariant& value) {
    // Compared with the effective value, so setting an absent key to its fallback leaves it
    // absent.
    if (key_.isEmpty() || value == this->value()) return;
    const std::string key = key_.toStdString();
    switch (fallback_.typeId()) {
        case QMetaType::Bool:
            store_.setBool(key, value.toBool());
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
            store_.setInt(key, value.toLongLong());
            break;
        case QMetaType::Double:
            store_.setDouble(key, value.toDouble());
            break;
        default:
            store_.setString(key, value.toString().toStdString());
            break;
    }
    emit valueChanged();
}

}  // namespace sorvanto
