// SPDX-License-Identifier: LGPL-2.1-or-later
/* Error domains and codes shared by the programs of the Quolmar suite. */
#ifndef QMR_ERROR_H
#define QMR_ERROR_H

/* GError domains are plain numbers across the suite, not registered quarks. */
#define ERROR_DOMAIN_PRINTER 1003
#define ERROR_DOMAIN_USB 1009

#define PRNE_ERROR 3001
#define USB_DEVICE_NOT_FOUND 5007

#endif /* QMR_ERROR_H */
