/* Our stand-in for the GeBE printer maker's USB printer control library: lists printer-class
 * USB devices and drives them over libusb. Handles are small positive integers. Every call may
 * come from any thread, also on the same handle at once. */
#ifndef GEBEUSBCONTROL_H
#define GEBEUSBCONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* How many records GeBEUSBPrinterGetAllPrinters fills at most. */
#define GEBE_USB_MAX_PRINTERS 10

typedef struct _GEBEUSBPRINTERINFO {
    char chDeviceName[2048];
    unsigned int uiVID;
    unsigned int uiPID;
    char chSerienNummer[2048];
} structGeBEUSBPrinterInfo;

/* Fills up to GEBE_USB_MAX_PRINTERS records of `printers` with the attached printers, in bus
 * order, leaving the rest untouched. Non-zero on success (also when none is attached).
 * A printer is a device with an interface of class 7. Its name is its product string, or
 * "vvvv:pppp" without one; its serial number is empty without one. The listing replaces the
 * one GeBEUSBPrinterOpenEx picks from. */
int GeBEUSBPrinterGetAllPrinters(structGeBEUSBPrinterInfo* printers);

/* Opens the printer listed in slot `index` of the last listing, which must still carry `vid`,
 * `pid` and `serial`. Returns a handle greater than 0, or 0 or less when it did not open
 * (0: no such listed printer; less: libusb's error opening or claiming it). A kernel driver
 * bound to the printer interface is detached, and stays detached. */
int GeBEUSBPrinterOpenEx(unsigned int index, unsigned int vid, unsigned int pid,
                         const char* serial);

/* Non-zero when the handle was open. Transfers other threads have in flight on it end as
 * failures, and the call returns once they have, with the printer released. */
int GeBEUSBPrinterClose(int handle);

/* Non-zero when the printer took all `count` bytes; `written` (may be NULL) receives the bytes
 * taken, also on failure. */
int GeBEUSBPrinterWrite(int handle, const unsigned char* data, unsigned int count,
                        unsigned int* written, unsigned int timeout_ms);

/* Non-zero on success, also when nothing came within the time-out (`read` is then 0); 0 when
 * the printer failed or is gone. */
int GeBEUSBPrinterRead(int handle, unsigned char* buffer, unsigned int capacity, unsigned int* read,
                       unsigned int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* GEBEUSBCONTROL_H */
