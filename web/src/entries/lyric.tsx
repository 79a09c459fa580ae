// The service layer comes first: every module below may capture its objects.
import "@/shared/bootstrap";
