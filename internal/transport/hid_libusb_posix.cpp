// The HID backend on Linux, through libusb-1.0. A device interface path is
// made up from the USB device's place on the bus, the HID interface it offers
// and its vendor and product numbers. An indexed-string request is what the
// Windows HID class driver sends for one: a standard GET_DESCRIPTOR for the
// string descriptor of that index, US English, whose wLength is the output
// length plus the descriptor's 2-byte header.
#include <libusb.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/mutex.h"
#include "internal/base/utf16.h"
#include "internal/base/utf8.h"
#include "internal/transport/hid_backend.h"

namespace orvane::transport {

namespace {

constexpr uint16_t kLangUSEnglish = 0x0409;  // the HID class driver's language for indexed strings
constexpr size_t kSetupSize = LIBUSB_CONTROL_SETUP_SIZE;
// A standard request to the device, answered from device to host.
constexpr uint8_t kDeviceToHost = static_cast<uint8_t>(LIBUSB_ENDPOINT_IN) |
                                  static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_STANDARD) |
                                  static_cast<uint8_t>(LIBUSB_RECIPIENT_DEVICE);

base::Error usbError(const char* op, int rc) {
  return base::Errorf("%s: %s", op, libusb_strerror(static_cast<libusb_error>(rc)));
}

// One libusb context for the process, made on first use and kept to the end:
// requests given up on may still be in flight in it.
base::Result<libusb_context*> context() {
  static base::Mutex mu;
  static libusb_context* ctx GUARDED_BY(mu) = nullptr;
  base::MutexLock lock(mu);
  if (!ctx) {
    libusb_context* c = nullptr;
    int rc = libusb_init(&c);
    if (rc < 0) return base::Fail(usbError("libusb_init", rc));
    ctx = c;
  }
  return ctx;
}

// The device's place on the bus as the kernel names it in sysfs: "3-1.4".
std::string busPlace(libusb_device* dev) {
  uint8_t ports[8];
  int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  std::string place = base::Format("%d-", libusb_get_bus_number(dev));
  for (int i = 0; i < n; ++i) {
    if (i > 0) place += '.';
    place += base::Format("%d", ports[i]);
  }
  return place;
}

// The first interface of the active configuration whose class is HID.
std::optional<int> hidInterface(libusb_device* dev) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(dev, &config) != 0 || !config) return std::nullopt;
  std::optional<int> found;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& itf = config->interface[i];
    if (itf.num_altsetting > 0 && itf.altsetting[0].bInterfaceClass == LIBUSB_CLASS_HID) {
      found = itf.altsetting[0].bInterfaceNumber;
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

struct usbDevice {
  libusb_device* dev = nullptr;  // referenced while in a deviceList
  std::string path;
  std::string place;
  int iface = 0;
  uint8_t productIndex = 0;
};

// The present USB devices that offer a HID interface.
class deviceList {
 public:
  base::Error load() {
    base::Result<libusb_context*> ctx = context();
    if (!ctx) return ctx.error();
    ctx_ = *ctx;
    ssize_t n = libusb_get_device_list(ctx_, &list_);
    if (n < 0) {
      list_ = nullptr;
      return usbError("libusb_get_device_list", static_cast<int>(n));
    }
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor desc{};
      if (libusb_get_device_descriptor(list_[i], &desc) != 0) continue;
      std::optional<int> iface = hidInterface(list_[i]);
      if (!iface) continue;
      usbDevice d;
      d.dev = list_[i];
      d.place = busPlace(list_[i]);
      d.iface = *iface;
      d.productIndex = desc.iProduct;
      d.path = base::Format("usb:%s:%d#vid_%04x&pid_%04x", d.place, d.iface, desc.idVendor, desc.idProduct);
      devices_.push_back(std::move(d));
    }
    std::sort(devices_.begin(), devices_.end(), [](const usbDevice& a, const usbDevice& b) { return a.path < b.path; });
    return {};
  }
  ~deviceList() {
    if (list_) libusb_free_device_list(list_, 1);
  }
  libusb_context* ctx() const { return ctx_; }
  const std::vector<usbDevice>& devices() const { return devices_; }
  const usbDevice* find(const std::string& path) const {
    for (const usbDevice& d : devices_) {
      if (d.path == path) return &d;
    }
    return nullptr;
  }

 private:
  libusb_context* ctx_ = nullptr;
  libusb_device** list_ = nullptr;
  std::vector<usbDevice> devices_;
};

// What a request needs while libusb has it, its transfer included. It has one
// owner at a time: start() while it submits, then the request; a request that
// goes while libusb still has the transfer hands the record to the
// completion callback, which frees it.
struct record {
  record() = default;
  record(const record&) = delete;
  record& operator=(const record&) = delete;
  ~record() {
    if (xfer) libusb_free_transfer(xfer);
  }

  base::Mutex mu;
  libusb_transfer* xfer = nullptr;
  std::vector<unsigned char> data;                        // setup packet, then the answer
  int completed = 0;                                      // set by the callback; libusb reads it under its event lock
  bool done GUARDED_BY(mu) = false;
  bool orphaned GUARDED_BY(mu) = false;  // the callback owns the record
  libusb_transfer_status status GUARDED_BY(mu) = LIBUSB_TRANSFER_ERROR;
  int actual GUARDED_BY(mu) = 0;
};

void LIBUSB_CALL finished(libusb_transfer* xfer) {
  auto* r = static_cast<record*>(xfer->user_data);
  bool orphaned;
  {
    base::MutexLock lock(r->mu);
    r->done = true;
    r->completed = 1;
    r->status = xfer->status;
    r->actual = xfer->actual_length;
    orphaned = r->orphaned;
  }
  if (orphaned) delete r;  // the request has gone: the record is this callback's
}

class usbRequest final : public asyncOp {
 public:
  usbRequest(libusb_context* ctx, std::unique_ptr<record> r, std::span<std::byte> out)
      : ctx_(ctx), r_(std::move(r)), out_(out) {}
  ~usbRequest() override {
    bool done;
    {
      base::MutexLock lock(r_->mu);
      done = r_->done;
      if (!done) r_->orphaned = true;
    }
    // Still in libusb's hands: the callback frees it from now on.
    if (!done) (void)r_.release();
  }

  void cancel() override {
    {
      base::MutexLock lock(r_->mu);
      if (r_->done) return;
    }
    (void)libusb_cancel_transfer(r_->xfer);
  }

  bool wait(std::chrono::milliseconds d) override {
    auto deadline = std::chrono::steady_clock::now() + d;
    for (;;) {
      if (isDone()) return true;
      auto left = std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
      int rc = libusb_handle_events_timeout_completed(ctx_, &tv, &r_->completed);
      if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED && left.count() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // do not spin on a failing event loop
      }
      if (left.count() == 0) return isDone();
    }
  }

  base::Error outcome() override {
    base::MutexLock lock(r_->mu);
    if (!r_->done) return base::Error::New("libusb: the request has not finished");
    switch (r_->status) {
      case LIBUSB_TRANSFER_COMPLETED: {
        const unsigned char* answer = r_->data.data() + kSetupSize;
        size_t n = static_cast<size_t>(r_->actual);
        if (n < 2) return base::Errorf("libusb: a %d-byte answer: %w", r_->actual, ErrInvalidUserBuffer);
        // bLength tells where the string ends when the device sent more.
        if (answer[0] >= 2 && answer[0] < n) n = answer[0];
        size_t copy = std::min(n - 2, out_.size());
        std::memcpy(out_.data(), answer + 2, copy);
        return {};
      }
      case LIBUSB_TRANSFER_CANCELLED:
      case LIBUSB_TRANSFER_TIMED_OUT:
        return ErrOperationAborted;
      case LIBUSB_TRANSFER_OVERFLOW:
        return base::Errorf("libusb: the answer was longer than asked: %w", ErrInvalidUserBuffer);
      case LIBUSB_TRANSFER_STALL:
        return base::Error::New("libusb: the device refused the request");
      case LIBUSB_TRANSFER_NO_DEVICE:
        return base::Error::New("libusb: the device is gone");
      default:
        return base::Error::New("libusb: the request failed");
    }
  }

 private:
  bool isDone() {
    base::MutexLock lock(r_->mu);
    return r_->done;
  }

  libusb_context* ctx_;
  std::unique_ptr<record> r_;
  std::span<std::byte> out_;
};

class usbHandle final : public HidDevice {
 public:
  usbHandle(libusb_context* ctx, libusb_device_handle* h, int iface) : ctx_(ctx), h_(h), iface_(iface) {}
  ~usbHandle() override { (void)close(); }

  base::Result<std::unique_ptr<asyncOp>> start(uint32_t index, std::span<std::byte> out) override {
    if (!h_) return base::Fail(base::Error::New("libusb: the device is closed"));
    if (out.size() + 2 > 0xFFFF)
      return base::Fail(base::Errorf("libusb: %d bytes asked: %w", out.size(), ErrInvalidUserBuffer));
    auto length = static_cast<uint16_t>(out.size() + 2);
    auto r = std::make_unique<record>();
    r->data.assign(kSetupSize + length, 0);
    libusb_fill_control_setup(r->data.data(), kDeviceToHost, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | (index & 0xFF)), kLangUSEnglish, length);
    r->xfer = libusb_alloc_transfer(0);
    if (!r->xfer) return base::Fail(base::Error::New("libusb: out of memory for a transfer"));
    // No libusb time limit: the caller bounds the wait and cancels.
    libusb_fill_control_transfer(r->xfer, h_, r->data.data(), finished, r.get(), 0);
    int rc = libusb_submit_transfer(r->xfer);
    if (rc < 0) return base::Fail(usbError("libusb_submit_transfer", rc));
    return std::make_unique<usbRequest>(ctx_, std::move(r), out);
  }

  base::Error close() override {
    if (!h_) return {};
    // Releasing gives the interface back to the kernel's driver. Transfers
    // still in flight stay allocated: their requests own them.
    (void)libusb_release_interface(h_, iface_);
    libusb_close(h_);
    h_ = nullptr;
    return {};
  }

 private:
  libusb_context* ctx_;
  libusb_device_handle* h_;
  int iface_;
};

// "3-1.4"'s product string as the kernel read it when the device arrived.
std::optional<std::string> sysfsProduct(const std::string& place) {
  std::ifstream in("/sys/bus/usb/devices/" + place + "/product");
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  if (in.bad()) return std::nullopt;
  return text;
}

// The product string read from the device itself.
std::optional<std::u16string> deviceProduct(libusb_device* dev, uint8_t index) {
  if (index == 0) return std::nullopt;
  libusb_device_handle* h = nullptr;
  if (libusb_open(dev, &h) != 0) return std::nullopt;
  unsigned char buf[256];
  int n = libusb_get_string_descriptor(h, index, kLangUSEnglish, buf, sizeof buf);
  libusb_close(h);
  if (n < 2 || buf[1] != LIBUSB_DT_STRING) return std::nullopt;
  n = std::min(n, static_cast<int>(buf[0]));
  std::u16string s;
  for (int i = 2; i + 1 < n; i += 2) s += static_cast<char16_t>(buf[i] | (buf[i + 1] << 8));
  return s;
}

std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const base::Rune r = base::DecodeRune(s, i);
    base::AppendUtf16(out, r.cp);
    i += r.size;
  }
  return out;
}

class libusbBackend final : public HidBackend {
 public:
  base::Result<std::vector<std::string>> paths() override {
    deviceList list;
    if (base::Error err = list.load()) return base::Fail(err);
    std::vector<std::string> out;
    for (const usbDevice& d : list.devices()) out.push_back(d.path);
    return out;
  }

  std::vector<PropertyReader> descriptions(const std::string& path) override {
    deviceList list;
    if (list.load()) return {};
    const usbDevice* d = list.find(path);
    if (!d) return {};
    // The kernel's copy first: it needs no request to the device.
    std::optional<std::u16string> text;
    if (std::optional<std::string> s = sysfsProduct(d->place)) {
      text = utf16(*s);
    } else {
      text = deviceProduct(d->dev, d->productIndex);
    }
    if (!text) return {};
    return {[t = *text](std::span<char16_t> buf, uint32_t& type) {
      type = kStringProperty;
      size_t n = std::min(t.size(), buf.size());
      std::copy_n(t.begin(), n, buf.begin());
      if (n < buf.size()) buf[n] = u'\0';
      return true;
    }};
  }

  base::Result<std::unique_ptr<HidDevice>> open(const std::string& path) override {
    deviceList list;
    if (base::Error err = list.load()) return base::Fail(err);
    const usbDevice* d = list.find(path);
    if (!d) return base::Fail(base::Errorf("no USB device at %s", path));
    libusb_device_handle* h = nullptr;
    int rc = libusb_open(d->dev, &h);
    if (rc == LIBUSB_ERROR_BUSY) return base::Fail(base::Errorf("libusb_open: %w", ErrSharingViolation));
    if (rc != 0) return base::Fail(usbError("libusb_open", rc));
    // The kernel's HID driver lets go of the interface while we hold it and
    // gets it back when we release it.
    (void)libusb_set_auto_detach_kernel_driver(h, 1);
    rc = libusb_claim_interface(h, d->iface);
    if (rc != 0) {
      libusb_close(h);
      if (rc == LIBUSB_ERROR_BUSY) return base::Fail(base::Errorf("libusb_claim_interface: %w", ErrSharingViolation));
      return base::Fail(usbError("libusb_claim_interface", rc));
    }
    return std::make_unique<usbHandle>(list.ctx(), h, d->iface);
  }
};

}  // namespace

HidBackend& systemBackend() {
  static libusbBackend backend;
  return backend;
}

}  // namespace orvane::transport
