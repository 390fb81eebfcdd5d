/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The Mediaweft framework: include this one header. */
#pragma once

#include <mediaweft/mwfcaps.h>
#include <mediaweft/mwfelement.h>
#include <mediaweft/mwfinfo.h>
#include <mediaweft/mwfinit.h>
#include <mediaweft/mwfinterfaces.h>
#include <mediaweft/mwfobject.h>
#include <mediaweft/mwfparamspecs.h>
#include <mediaweft/mwfplugin.h>
#include <mediaweft/mwfregistry.h>
#include <mediaweft/mwfvalue.h>
