/*
 * Defines distinct integer macros, 100 to 113 with gaps at 104 and 105, usable by a resource
 * script and C++ alike.
 */
#pragma once
#define IDS_PROJNAME            100
#define IDR_APPID               101
#define IDR_QVGPIWSMGR          102
#define IDR_CQVGPIWSTGR         103
#define IDR_QVGPIDIV2MGR        106
#define IDR_QVGPIWMR100MGR      107
#define IDR_QVGPIDIPMGR         108
#define IDR_QVGPIWMRNATIVEMGR   109
#define IDR_KEEPERMGR5          110
#define IDR_EASYWEATHER         111
#define IDR_QVGPIWMR300MGR      112
#define IDR_CIMPROVE4UI         113
