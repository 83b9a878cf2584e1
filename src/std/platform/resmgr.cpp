#include "std/platform/resmgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace resmgr {

client_info process_credentials() { return client_info{::geteuid(), ::getegid()}; }

long resmgr_msgread(resmgr_context_t* ctp, void* buffer, std::size_t size, std::size_t offset) {
  if (!ctp->msg || offset >= ctp->msg_size) return 0;
  const std::size_t n = std::min(size, ctp->msg_size - offset);
  std::memcpy(buffer, ctp->msg + offset, n);
  return static_cast<long>(n);
}

int MsgReply(resmgr_context_t* ctp, long status, const void* data, std::size_t size) {
  ctp->replied = true;
  ctp->reply_status = status;
  ctp->reply.assign(static_cast<const char*>(data), data ? size : 0);
  return EOK;
}

long collect_reply(resmgr_context_t* ctp, int result, std::string& data) {
  data.clear();
  if (result == kNoReply) {
    if (!ctp->replied) return -EIO;
    data = ctp->reply;
    return ctp->reply_status;
  }
  if (result >= 0) return result == EOK ? EOK : -result;
  const int parts = std::min(-2 - result, kMaxParts);
  for (int i = 0; i < parts; ++i)
    if (ctp->iov[i].base) data.append(static_cast<const char*>(ctp->iov[i].base), ctp->iov[i].len);
  return ctp->status;
}

namespace {

int refuse_open(resmgr_context_t*, io_open_t*, iofunc_attr_t*, void*) { return ENOSYS; }

}  // namespace

void iofunc_func_init(unsigned nconnect, resmgr_connect_funcs_t* connect, unsigned nio, resmgr_io_funcs_t* io) {
  if (connect) {
    *connect = resmgr_connect_funcs_t{};
    connect->nfuncs = nconnect;
    connect->open = refuse_open;
  }
  if (io) {
    *io = resmgr_io_funcs_t{};
    io->nfuncs = nio;
    io->read = iofunc_read_default;
    io->write = iofunc_write_default;
    io->close_ocb = iofunc_close_ocb_default;
    io->stat = iofunc_stat_default;
    io->lseek = iofunc_lseek_default;
  }
}

void iofunc_attr_init_sized(iofunc_attr_t* attr, mode_t mode, const iofunc_attr_t* dattr, const client_info* info,
                            std::size_t) {
  attr->mode = mode;
  attr->nbytes = 0;
  attr->flags = 0;
  attr->nlink = 1;
  if (info) {
    attr->uid = info->uid;
    attr->gid = info->gid;
  } else if (dattr) {
    attr->uid = dattr->uid;
    attr->gid = dattr->gid;
  } else {
    attr->uid = 0;
    attr->gid = 0;
  }
  const std::int64_t now = ::time(nullptr);
  attr->atime = attr->mtime = attr->ctime = now;
}

int iofunc_client_info(resmgr_context_t* ctp, int, client_info* info) {
  if (!ctp || !info) return EINVAL;
  *info = ctp->info;
  return EOK;
}

int iofunc_check_access(const iofunc_attr_t* attr, std::int32_t access, const client_info& info) {
  access &= _IO_FLAG_RD | _IO_FLAG_WR;
  if (access == 0) return EOK;
  if (info.uid == 0) return EOK;
  mode_t read_bit = S_IROTH, write_bit = S_IWOTH;
  if (info.uid == attr->uid) {
    read_bit = S_IRUSR;
    write_bit = S_IWUSR;
  } else if (info.gid == attr->gid) {
    read_bit = S_IRGRP;
    write_bit = S_IWGRP;
  }
  if ((access & _IO_FLAG_RD) && !(attr->mode & read_bit)) return EACCES;
  if ((access & _IO_FLAG_WR) && !(attr->mode & write_bit)) return EACCES;
  return EOK;
}

int iofunc_open_default(resmgr_context_t* ctp, io_open_t* msg, iofunc_attr_t* attr, void*) {
  if (!ctp || !msg || !attr) return EINVAL;
  if (const int status = iofunc_check_access(attr, msg->ioflag, ctp->info); status != EOK) return status;
  iofunc_funcs_t* funcs = attr->mount ? attr->mount->funcs : nullptr;
  iofunc_ocb_t* ocb = nullptr;
  if (funcs && funcs->ocb_calloc) {
    ocb = funcs->ocb_calloc(ctp, attr);
    if (!ocb) return ENOSPC;
  } else {
    ocb = new iofunc_ocb_t{};
  }
  ocb->attr = attr;
  ocb->ioflag = msg->ioflag;
  ocb->offset = 0;
  ctp->bound_ocb = ocb;
  return EOK;
}

int iofunc_read_verify(resmgr_context_t*, io_read_t*, iofunc_ocb_t* ocb, int* nonblock) {
  if (nonblock) *nonblock = 0;
  return ocb && (ocb->ioflag & _IO_FLAG_RD) ? EOK : EBADF;
}

int iofunc_write_verify(resmgr_context_t*, io_write_t*, iofunc_ocb_t* ocb, int* nonblock) {
  if (nonblock) *nonblock = 0;
  return ocb && (ocb->ioflag & _IO_FLAG_WR) ? EOK : EBADF;
}

int iofunc_read_default(resmgr_context_t* ctp, io_read_t* msg, iofunc_ocb_t* ocb) {
  if (const int status = iofunc_read_verify(ctp, msg, ocb, nullptr); status != EOK) return status;
  set_nbytes(ctp, 0);
  return reply_parts(0);
}

int iofunc_write_default(resmgr_context_t* ctp, io_write_t* msg, iofunc_ocb_t* ocb) {
  if (const int status = iofunc_write_verify(ctp, msg, ocb, nullptr); status != EOK) return status;
  set_nbytes(ctp, msg->i.nbytes);
  return reply_parts(0);
}

int iofunc_stat_default(resmgr_context_t* ctp, io_stat_t* msg, iofunc_ocb_t* ocb) {
  if (!ocb || !ocb->attr) return EBADF;
  const iofunc_attr_t& attr = *ocb->attr;
  msg->o = stat_t{};
  msg->o.ino = attr.inode;
  msg->o.size = attr.nbytes;
  msg->o.mode = attr.mode;
  msg->o.uid = attr.uid;
  msg->o.gid = attr.gid;
  msg->o.nlink = attr.nlink;
  msg->o.atime = attr.atime;
  msg->o.mtime = attr.mtime;
  msg->o.ctime = attr.ctime;
  SETIOV(&ctp->iov[0], &msg->o, sizeof(msg->o));
  set_nbytes(ctp, EOK);
  return reply_parts(1);
}

int iofunc_lseek_default(resmgr_context_t* ctp, io_lseek_t* msg, iofunc_ocb_t* ocb) {
  if (!ocb || !ocb->attr) return EBADF;
  std::int64_t base = 0;
  switch (msg->whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = ocb->offset; break;
    case SEEK_END: base = ocb->attr->nbytes; break;
    default: return EINVAL;
  }
  const std::int64_t offset = base + msg->offset;
  if (offset < 0) return EINVAL;
  ocb->offset = offset;
  msg->o = offset;
  SETIOV(&ctp->iov[0], &msg->o, sizeof(msg->o));
  set_nbytes(ctp, EOK);
  return reply_parts(1);
}

int iofunc_close_ocb_default(resmgr_context_t*, void*, iofunc_ocb_t* ocb) {
  if (!ocb) return EOK;
  iofunc_funcs_t* funcs = ocb->attr && ocb->attr->mount ? ocb->attr->mount->funcs : nullptr;
  if (funcs && funcs->ocb_free)
    funcs->ocb_free(ocb);
  else
    delete ocb;
  return EOK;
}

}  // namespace resmgr
