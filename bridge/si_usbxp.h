/*
 * libSiUSBXp: the USB bridge library.
 *
 * Lists, opens, reads and writes the amplifiers' USB bridge devices. Devices come from
 * real USB and from the device bus (a directory of virtual devices, see README); real USB
 * devices (vendor 10C4, product 88AB or EA61) are listed first in bus and port order, then
 * the bus devices sorted by name. A USB device's link name is "usb-" and its bus and port
 * path, e.g. "usb-1-2.3"; it stays while the device stays in its socket. A device is named by
 * its index 0 .. count - 1 in the latest enumeration until it is opened; after that by
 * its handle.
 *
 * Every function returns an SI_STATUS: SI_SUCCESS (0) on success, SI_IO_PENDING (15)
 * when an asynchronous transfer was started and has not completed yet, and one of the
 * other codes below on failure.
 *
 * Threads: every function may be called from any thread. Time-outs are one setting for
 * the whole process. A handle may be used by several threads at once; at most one
 * asynchronous read may be outstanding on a handle at a time.
 *
 * Processes: a device is held by one process at a time, as a USB device is claimed by one
 * program. The handles of the process that holds it share it; an open from any other
 * process fails with SI_DEVICE_IO_FAILED while it is held (see SI_Open). On the device
 * bus the hold is a lock on the device's NAME.json; it ends with the process however the
 * process ends, and a device that re-attaches is free again.
 *
 * The device bus is found at $JX740_BUS_DIR when set and not empty, else at
 * $XDG_RUNTIME_DIR/jx740-bus when XDG_RUNTIME_DIR is an absolute path (empty or relative
 * counts as unset), else at /tmp/jx740-bus-<uid>; the environment is read at every
 * listing. A bus directory not owned by the user, or writable by group or others,
 * contributes no devices. The bus directory may be named through a symbolic link that
 * belongs to the user or to root (no other); symbolic links inside the bus are never
 * followed.
 */
#ifndef SI_USBXP_H
#define SI_USBXP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SI_API __attribute__((visibility("default")))
#else
#define SI_API
#endif

typedef int32_t SI_STATUS;

/* Status codes. */
#define SI_SUCCESS 0             /* the call did what it was asked */
#define SI_INVALID_HANDLE 1      /* null, closed or unknown handle */
#define SI_DEVICE_NOT_FOUND 2    /* no device at that index (any more) */
#define SI_INVALID_PARAMETER 3   /* a null pointer, a zero size, an unknown option */
#define SI_READ_ERROR 4          /* the device is gone or the read failed */
#define SI_WRITE_ERROR 5         /* the device is gone or the write failed */
#define SI_READ_TIMED_OUT 6      /* no byte arrived within the read time-out */
#define SI_WRITE_TIMED_OUT 7     /* the device did not take the bytes within the write time-out */
#define SI_DEVICE_IO_FAILED 8    /* open failed: another program holds it, or it refused */
#define SI_TRANSFER_BUSY 9       /* an asynchronous read is already outstanding on the handle */
#define SI_TRANSFER_CANCELLED 10 /* the transfer was cancelled before it completed */
#define SI_SYSTEM_ERROR 11       /* an operating-system call failed (out of descriptors, memory) */
#define SI_INVALID_REQUEST_LENGTH 12 /* a write of 0 bytes or of more than SI_MAX_WRITE_SIZE */
#define SI_IO_PENDING 15             /* asynchronous transfer started, completion comes later */

/* SI_GetProductString options. */
#define SI_RETURN_SERIAL_NUMBER 0 /* the USB serial-number string (the amplifier's mode mark) */
#define SI_RETURN_DESCRIPTION 1   /* the product description */
#define SI_RETURN_LINK_NAME 2     /* stays the same for one attached device across listings */
#define SI_RETURN_VID 3           /* vendor id, four hex digits, e.g. "10C4" */
#define SI_RETURN_PID 4           /* product id, four hex digits, e.g. "EA61" */

/* Longest text SI_GetProductString gives, terminator included. */
#define SI_MAX_DEVICE_STRLEN 520

/* Largest single read or write, in bytes. */
#define SI_MAX_READ_SIZE 65536
#define SI_MAX_WRITE_SIZE 4096

/* SI_SetTimeouts value: wait without limit. */
#define SI_INFINITE_TIMEOUT 0xFFFFFFFFu

/* SI_CheckRXQueue queue status. Output is dropped (SI_RX_OVERRUN) in two cases: unread
 * output beyond 1 MiB per handle (the oldest goes first), and the part of a single device
 * message beyond 64 KiB (the message's first 64 KiB are kept). */
#define SI_RX_NO_OVERRUN 0 /* nothing was dropped */
#define SI_RX_OVERRUN 1    /* output was dropped since the last check */
#define SI_RX_READY 2      /* bytes are waiting and nothing was dropped */

/* Device-interface class of the bridge devices, as tagged on monitor events. */
#define SI_BRIDGE_INTERFACE_CLASS "{3C5E1462-5695-4E18-876B-F3F3D08AAF18}"
/* Class tag of every other USB device the monitor reports. */
#define SI_USB_DEVICE_INTERFACE_CLASS "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"

typedef struct SI_DEVICE* SI_HANDLE;    /* an open device; NULL is never a valid handle */
typedef struct SI_TRANSFER SI_TRANSFER; /* asynchronous transfer record */
typedef struct SI_MONITOR SI_MONITOR;   /* device arrival and removal monitor */

/* ---- Enumeration ---------------------------------------------------------------- */

/* Lists the attached bridge devices now and stores their number in *numDevices. The
 * indices of later calls refer to this listing. Never fails for an empty or missing
 * device bus, nor on a machine without USB (0 devices). Waits up to 200 ms for a device whose
 * socket has appeared before its description file is readable. */
SI_API SI_STATUS SI_GetNumDevices(uint32_t* numDevices);

/* Copies one text of device `deviceIndex` (from the latest listing) into `buffer`, cut
 * to bufferSize - 1 bytes and zero-terminated. `option` is one of SI_RETURN_*. Fails
 * with SI_DEVICE_NOT_FOUND when the index is past the listing or the device is gone
 * (also when it has re-attached under its name since the listing: list again). */
SI_API SI_STATUS SI_GetProductString(uint32_t deviceIndex, char* buffer, uint32_t bufferSize,
                                     uint32_t option);

/* Stores in *numDevices how many matching USB devices the latest SI_GetNumDevices found
 * attached but could not open for lack of permission. They are not in the listing; a
 * program tells its user once that such an amplifier is attached and how to get access. */
SI_API SI_STATUS SI_GetNumDeniedDevices(uint32_t* numDevices);

/* ---- Diagnostics ----------------------------------------------------------------- */

/* Hands the library the program's diagnostic lines: `enabled` tells whether a category is on
 * (non-zero), `write` takes one line of it, without a line end. The library writes to the
 * category "jx740.bridge": listings, opens and why they failed, transfers that failed. Null
 * pointers turn the lines off; without a call there are none. Call it at the program's start,
 * before other threads use the library. */
typedef int (*SI_DIAGNOSTIC_ENABLED)(const char* category);
typedef void (*SI_DIAGNOSTIC_WRITE)(const char* category, const char* text);
SI_API void SI_SetDiagnosticSink(SI_DIAGNOSTIC_ENABLED enabled, SI_DIAGNOSTIC_WRITE write);

/* ---- Open and close ------------------------------------------------------------- */

/* Opens device `deviceIndex` of the latest listing. A device is held by one process at a
 * time, on the device bus as on USB: several handles of one process may be open on it at
 * once, each receiving all of the device's output from its opening on, while another
 * process's open fails with SI_DEVICE_IO_FAILED until this process's last handle on it is
 * closed (or the process ends). A caller that finds a device held may try again a little
 * later: a program that only probes a device holds it for a moment.
 * SI_DEVICE_NOT_FOUND when the device of that index has gone (or re-attached);
 * SI_DEVICE_IO_FAILED when another program holds it, when a bus device refuses the
 * connection for 200 ms, or when a USB device may not be opened by this user. */
SI_API SI_STATUS SI_Open(uint32_t deviceIndex, SI_HANDLE* handle);

/* Whether `handle` still reaches device `deviceIndex` of the latest listing: *reaches = 1 when
 * the handle was opened on that very attachment of the device and the device is still there;
 * 0 when the handle's device has gone (its output has ended), or when the listing's device is
 * another attachment, also one under the same link name (the device left and came back: a
 * power blip, a re-enumeration). A handle that does not reach its device any more fails every
 * read and write; close it and open the listed device afresh. Never waits.
 * SI_INVALID_HANDLE for a closed or unknown handle; SI_DEVICE_NOT_FOUND for an index past the
 * listing; SI_INVALID_PARAMETER for a null `reaches`. */
SI_API SI_STATUS SI_HandleReachesDevice(SI_HANDLE handle, uint32_t deviceIndex, int32_t* reaches);

/* Closes the handle; an outstanding asynchronous read on it completes as cancelled.
 * Another thread may cancel or destroy that read's record meanwhile: the read is then
 * finished once, by whichever comes first. The handle must not be used afterwards. */
SI_API SI_STATUS SI_Close(SI_HANDLE handle);

/* ---- Time-outs (whole process) -------------------------------------------------- */

/* Sets the read and write time-outs, in milliseconds, for every handle of the process
 * (SI_INFINITE_TIMEOUT: no limit). Defaults: 1000 ms each. */
SI_API SI_STATUS SI_SetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
SI_API SI_STATUS SI_GetTimeouts(uint32_t* readTimeoutMs, uint32_t* writeTimeoutMs);

/* ---- Transfers ------------------------------------------------------------------ */

/* Reads up to `size` bytes of device output (the output is a byte stream).
 *
 * Without a transfer record (transfer NULL): waits until at least one byte is there
 * or the read time-out passes, then copies what is there (up to size) at once.
 * Returns SI_SUCCESS with *bytesRead > 0, SI_READ_TIMED_OUT with *bytesRead 0, or
 * SI_READ_ERROR when the device has gone (bytes it sent before leaving are still read
 * first) or the handle is closed meanwhile. One call returns at most SI_MAX_READ_SIZE
 * bytes.
 *
 * With a transfer record: returns SI_SUCCESS with the bytes when some are there now;
 * otherwise SI_IO_PENDING: the read completes when bytes arrive (or the device goes,
 * or the read is cancelled), and the record's descriptor becomes readable. The caller
 * keeps `buffer` alive and untouched until the transfer completed or was cancelled;
 * *bytesRead is not written for a pending read (collect with SI_GetTransferResult).
 * The read time-out does not apply to a pending read. */
SI_API SI_STATUS SI_Read(SI_HANDLE handle, void* buffer, uint32_t size, uint32_t* bytesRead,
                         SI_TRANSFER* transfer);

/* Writes `size` bytes (1 to SI_MAX_WRITE_SIZE) as one transfer to the device, waiting
 * up to the write time-out for the device to take them: SI_SUCCESS with *bytesWritten
 * = size, SI_WRITE_TIMED_OUT with 0, SI_WRITE_ERROR once the device has gone. With a
 * transfer record the call behaves the same and completes the record at once with the
 * same outcome, so that a caller written for pending writes works unchanged. */
SI_API SI_STATUS SI_Write(SI_HANDLE handle, const void* buffer, uint32_t size,
                          uint32_t* bytesWritten, SI_TRANSFER* transfer);

/* Discards device output that has arrived and not been read (flushReceive != 0), and
 * clears a reported overrun. Nothing is queued towards the device, so flushTransmit has
 * nothing to discard. SI_READ_ERROR once the device has gone. */
SI_API SI_STATUS SI_FlushBuffers(SI_HANDLE handle, uint8_t flushTransmit, uint8_t flushReceive);

/* Number of bytes of device output waiting to be read, without waiting; *queueStatus
 * is one of SI_RX_*. SI_RX_OVERRUN is reported by the one check that follows a loss.
 * After the device has gone: SI_SUCCESS while its last output is unread, then
 * SI_READ_ERROR. */
SI_API SI_STATUS SI_CheckRXQueue(SI_HANDLE handle, uint32_t* bytesInQueue, uint32_t* queueStatus);

/* ---- Asynchronous transfer records ---------------------------------------------- */

/* Creates a transfer record, NULL when out of memory or descriptors. A record serves
 * one transfer at a time and can be reused once that one completed or was cancelled. */
SI_API SI_TRANSFER* SI_CreateTransfer(void);

/* Destroys the record. Cancel or collect its transfer first (a read still pending is
 * cancelled here, so the library never writes into a destroyed record's buffer). */
SI_API void SI_DestroyTransfer(SI_TRANSFER* transfer);

/* A descriptor that polls readable while the record's transfer has completed
 * (manual reset: it stays readable until the record is used again). Owned by the
 * record; do not close it. */
SI_API int SI_TransferDescriptor(const SI_TRANSFER* transfer);

/* Waits until the transfer completes, `stopDescriptor` polls readable (pass -1 for
 * none), or timeoutMs passes (SI_INFINITE_TIMEOUT: no limit). Returns 0 when the
 * transfer completed, 1 when the stop descriptor fired, 2 on time-out, -1 when the
 * wait itself failed. When both are ready, 0, so that bytes already taken from the
 * device are collected rather than lost. Takes no CPU while waiting. */
SI_API int SI_WaitTransfer(const SI_TRANSFER* transfer, int stopDescriptor, uint32_t timeoutMs);

/* Cancels the record's outstanding transfer on `handle`. Device output that has already
 * reached the host completes a pending read first (SI_GetTransferResult then gives the
 * bytes, not SI_TRANSFER_CANCELLED), so that a reply that came just as a wait ran out is not
 * left behind for the next read. After it returns, the library no longer touches the
 * caller's buffer. SI_SUCCESS also when nothing was outstanding. */
SI_API SI_STATUS SI_CancelTransfer(SI_HANDLE handle, SI_TRANSFER* transfer);

/* Collects a completed transfer without waiting: SI_SUCCESS and *bytesTransferred;
 * SI_IO_PENDING when it has not completed; SI_TRANSFER_CANCELLED when it was
 * cancelled (also by SI_Close); SI_READ_ERROR when the device went away during a read
 * (SI_WRITE_ERROR / SI_WRITE_TIMED_OUT for a write); SI_INVALID_PARAMETER for a record
 * never used. `handle` is the one the transfer was started on; it may have been closed
 * since. */
SI_API SI_STATUS SI_GetTransferResult(SI_HANDLE handle, SI_TRANSFER* transfer,
                                      uint32_t* bytesTransferred);

/* ---- Device arrival and removal ------------------------------------------------- */

typedef struct SI_DEVICE_EVENT {
  int32_t arrived;                 /* 1: the device arrived; 0: it was removed */
  char interfaceClass[40];         /* SI_BRIDGE_INTERFACE_CLASS or another class */
  char name[SI_MAX_DEVICE_STRLEN]; /* the device's name (bus name or USB link name) */
} SI_DEVICE_EVENT;

/* Starts watching real USB and the device bus (a bus directory created later is still
 * seen). The bus location is taken from the environment now. Devices attached now are
 * not reported. NULL when the monitor could not be set up at all. */
SI_API SI_MONITOR* SI_OpenMonitor(void);

/* A descriptor that polls readable when events may be waiting. Owned by the monitor. */
SI_API int SI_MonitorDescriptor(const SI_MONITOR* monitor);

/* Takes up to maxEvents events that happened since the last call, oldest first, and
 * returns how many it stored (0 when none). Never waits. Each arrival and each
 * removal is reported once; a device that re-attaches under its name (a new serial
 * number) is a removal followed by an arrival. Bus devices are named by their bus
 * name; USB devices by the link name the listing gives them ("usb-1-2.3"), bridge devices
 * with SI_BRIDGE_INTERFACE_CLASS and every other USB device with
 * SI_USB_DEVICE_INTERFACE_CLASS. Without udev only the bus is followed. At most 4096 events wait
 * for a caller that does not read; the oldest go. */
SI_API int SI_ReadMonitorEvents(SI_MONITOR* monitor, SI_DEVICE_EVENT* events, int maxEvents);

/* Stops the monitor's thread and frees it. Close every monitor (and handle) before the
 * library is unloaded. */
SI_API void SI_CloseMonitor(SI_MONITOR* monitor);

#ifdef __cplusplus
}
#endif

#endif /* SI_USBXP_H */
