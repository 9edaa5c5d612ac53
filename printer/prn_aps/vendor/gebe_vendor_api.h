// SPDX-License-Identifier: LGPL-2.1-or-later
/* What the port layer expects of the GeBE printer maker's USB printer control library
 * (libgebeusbcontrol): the five calls it resolves when a GeBE printer is first asked for and
 * the printer record they share, as far as the port layer uses them. Nothing else of the
 * library is relied on. Our stand-in (gebeusbcontrol/) implements this header. */
#ifndef GEBE_VENDOR_API_H
#define GEBE_VENDOR_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* The list the port layer hands to GeBEUSBPrinterGetAllPrinters has room for this many
 * records, zero-filled; it looks at every slot, so an unfilled one must stay zero. */
#define GEBE_USB_MAX_PRINTERS 10

/* One listed printer. The port layer reads the identifiers, and passes the serial number
 * back to the open and keeps a copy of it; the name it does not use. The tag is the maker's. */
typedef struct _GEBEUSBPRINTERINFO { /* NOLINT(bugprone-reserved-identifier) */
    char chDeviceName[2048];
    unsigned int uiVID;
    unsigned int uiPID;
    char chSerienNummer[2048];
} structGeBEUSBPrinterInfo;

/* Fills `printers` (GEBE_USB_MAX_PRINTERS records) with the attached printers. Non-zero when
 * the list was filled, also when no printer is attached; 0 on failure. */
int GeBEUSBPrinterGetAllPrinters(structGeBEUSBPrinterInfo* printers);

/* Opens the printer of slot `index` of the last list, given with that slot's `uiVID`, `uiPID`
 * and `chSerienNummer`. A handle greater than 0 when it opened; 0 or less when not. */
int GeBEUSBPrinterOpenEx(unsigned int index, unsigned int vid, unsigned int pid,
                         const char* serial);

/* Releases the printer; the port layer ignores the result. */
int GeBEUSBPrinterClose(int handle);

/* Sends `count` bytes with a time-out of `timeout_ms` milliseconds (the port layer passes
 * 1000). Non-zero on success, 0 on failure. `written` may be NULL; the port layer does not look
 * at the count written. */
int GeBEUSBPrinterWrite(int handle, const unsigned char* data, unsigned int count,
                        unsigned int* written, unsigned int timeout_ms);

/* Reads at most `capacity` bytes (the port layer passes 1024) with a time-out of `timeout_ms`
 * milliseconds (1000). Non-zero on success, with `*read` the bytes that came (0 when none);
 * 0 on failure, which the port layer takes as the printer lost. It must be accepted on one
 * thread while another thread writes on the same handle. */
int GeBEUSBPrinterRead(int handle, unsigned char* buffer, unsigned int capacity, unsigned int* read,
                       unsigned int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* GEBE_VENDOR_API_H */
